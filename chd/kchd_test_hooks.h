// Test-only controls of a handle, so that the suite can watch and fail the
// A/V codec's allocations.
#pragma once

#include <cstdint>

#include "kchd_internal.h"

// Every later allocation of the handle's A/V decoder state first calls
// hook(user, bytes); a false result makes that allocation fail. A null hook
// removes it.
void kchd__set_av_allocation_hook(kchd* handle, kchd_detail::AvAllocationHook hook, void* user);
