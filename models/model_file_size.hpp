#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace dorvel {

// Size on disk of a file being written by someone else, for progress: 0 when
// it cannot be read (not yet created, already removed).
inline std::uint64_t model_file_size_or_zero(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace dorvel
