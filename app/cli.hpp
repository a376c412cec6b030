#pragma once

#include <span>
#include <string_view>

namespace dorvel {

// The command-line interface over the same dispatcher the windows use.
// Returns the process exit code.
int run_cli(std::span<const std::string_view> args);

// Whether the arguments ask for the command-line interface rather than the
// desktop application.
bool is_cli_invocation(std::span<const std::string_view> args);

}  // namespace dorvel
