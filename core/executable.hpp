#pragma once

#include <filesystem>
#include <optional>

namespace dorvel {

// The running executable with every symbolic link resolved, so a start
// through /usr/bin/dorvel or ~/.local/bin/dorvel names the installed file
// itself; nullopt when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// Its folder: where the installed application keeps its sidecar programs.
std::optional<std::filesystem::path> executable_dir();

}  // namespace dorvel
