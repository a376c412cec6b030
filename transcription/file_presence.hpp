#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace dorvel {

// Whether a file system entry exists at `path` (following symbolic links):
// the one presence test for models, programs and audio files alike.
inline bool path_has_metadata(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace dorvel
