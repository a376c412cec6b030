#include "core/executable.hpp"

#include <system_error>

namespace dorvel {

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> executable_dir() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

}  // namespace dorvel
