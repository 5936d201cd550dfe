// chd-tool's usage texts: the whole tool's (--help) and each subcommand's
// (help SUBCOMMAND, SUBCOMMAND --help). The manual page chd-tool(1) says the
// same at length.
#pragma once

#include <string>

namespace chd_tool {

// Every subcommand's synopsis and what it does, in a few lines each.
std::string tool_usage();

// One subcommand's synopsis, what it does, its options and exit status;
// empty for a name that is no subcommand.
std::string command_usage(const std::string& command);

}  // namespace chd_tool
