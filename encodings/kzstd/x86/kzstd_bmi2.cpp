// The hot routines built with BMI2 (shifts by a register without the count
// register, and bit-field extraction), chosen at run time when the processor
// has it.
#include "kzstd_huf_impl.h"
#include "kzstd_internal.h"
#include "kzstd_seq_impl.h"

namespace {
// As the template argument of each call below, this value selects the instantiation of the shared
// bodies, which stays distinct from one made with another value.
constexpr int bmi2 = 1;
}

// The target attribute permits BMI2 instructions in this function alone, so the caller must have
// checked the processor first. It does not extend to a callee compiled out of line: the body gains
// from it only when inlined here or when it carries the attribute itself.
[[gnu::target("bmi2")]] int kzstd_huf_read_bmi2(kzstd_workspace* ws, const uint8_t* data,
                                                uint64_t size, uint64_t* consumed) {
  return kzstd_detail::huf_read_body<bmi2>(ws, data, size, consumed);
}

[[gnu::target("bmi2")]] int kzstd_huf_decode_bmi2(kzstd_workspace* ws, const uint8_t* data,
                                                  uint64_t size, uint8_t* dst, uint64_t regenerated,
                                                  bool four_streams) {
  return kzstd_detail::huf_decode_body<bmi2>(ws, data, size, dst, regenerated, four_streams);
}

// Four uint32_t arguments stand in a row here, so two of them swapped would still compile. Keep
// their order equal to that of the body.
[[gnu::target("bmi2")]] int kzstd_seq_table_bmi2(kzstd_fse_table* table, kzstd_fse_entry* storage,
                                                 uint32_t mode, uint32_t default_log,
                                                 uint32_t max_symbol, uint32_t max_log,
                                                 const uint8_t* data, uint64_t size,
                                                 uint64_t* consumed, int32_t tables_valid,
                                                 const kzstd_fse_entry* predefined) {
  return kzstd_detail::seq_table_body<bmi2>(table, storage, mode, default_log, max_symbol, max_log,
                                            data, size, consumed, tables_valid, predefined);
}

// The result of the body is returned unchanged. The sizes lit_count, lit_capacity and capacity
// share one type, so only their position tells them apart.
[[gnu::target("bmi2")]] int kzstd_decode_sequences_bmi2(kzstd_workspace* ws, const uint8_t* src,
                                                        uint64_t size, const uint8_t* lits,
                                                        uint64_t lit_count, uint64_t lit_capacity,
                                                        uint8_t* dst, uint64_t capacity,
                                                        uint64_t* pos, uint32_t* rep) {
  return kzstd_detail::seq_decode_body<bmi2>(ws, src, size, lits, lit_count, lit_capacity, dst,
                                             capacity, pos, rep);
}

// The pointer is dereferenced for the call, so run must not be null.
[[gnu::target("bmi2")]] int kzstd_seq_fast_bmi2(kzstd_seq_run* run) { return kzstd_detail::seq_fast_body<bmi2>(*run); }
