/*
 * Finds the running program and its folder; the folder lookup builds on the path lookup, and an
 * empty path counts as unknown.
 */
#include "core/executable.hpp"

#include "core/system.hpp"

namespace dorvel {

std::optional<std::filesystem::path> executable_path() {
  auto exe = system::running_executable();
  if (!exe || exe->empty()) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> executable_dir() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace dorvel
