/*
 * Maps an executable's path to the command that starts its installation, judging by the directory
 * names around it and then by what exists on disk.
 */
#include "platform/linux/install_layout.hpp"

#include <system_error>

namespace dorvel {

std::filesystem::path launcher_for_executable(const std::filesystem::path& executable) {
  const auto lib_dir = executable.parent_path();
  if (lib_dir.filename() != "dorvel" || lib_dir.parent_path().filename() != "lib") return executable;
  const auto prefix = lib_dir.parent_path().parent_path();
  std::error_code error;
  const auto current = prefix.parent_path() / "current";
  // Both checks take an error_code, so a missing or dangling link counts as false instead of
  // throwing.
  if (std::filesystem::is_symlink(current, error) && std::filesystem::equivalent(current, prefix, error)) {
    return current / "bin" / executable.filename();
  }
  const auto bin = prefix / "bin" / executable.filename();
  if (std::filesystem::exists(bin, error)) return bin;
  return executable;
}

}  // namespace dorvel
