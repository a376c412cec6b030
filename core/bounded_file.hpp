#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace dorvel {

// What a reader of a bounded file may ask for besides the size limit.
struct BoundedReadOptions {
  // False: a symbolic link in the file's place is refused (the system's
  // "Too many levels of symbolic links"), not followed.
  bool follow_links = true;
  // Sees the opened file's status before a byte is read; its error is the
  // reader's. For checks that must be made on the file actually opened
  // (its owner, its permission bits), not on a name that may change.
  std::function<std::expected<void, std::string>(const struct stat&)> check;
};

// Reads a whole file that must be a regular file of at most `max_bytes`.
// Anything else (a FIFO, a device such as /dev/zero, a directory, a file
// that grows past the limit while it is read) is refused without waiting or
// filling memory. Symbolic links are followed unless the options say not to.
// Errors: the system's text, "not a regular file", "larger than 16 MiB", or
// the options' check's own.
std::expected<std::string, std::string> read_bounded_regular_file(const std::filesystem::path& path,
                                                                   std::size_t max_bytes,
                                                                   const BoundedReadOptions& options = {});

// "16 MiB" for whole mebibytes, else "{n} bytes".
std::string byte_size_text(std::size_t bytes);

}  // namespace dorvel
