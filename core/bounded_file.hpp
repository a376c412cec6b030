#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace dorvel {

// Reads a whole file that must be a regular file of at most `max_bytes`.
// Anything else (a FIFO, a device such as /dev/zero, a directory, a file
// that grows past the limit while it is read) is refused without waiting or
// filling memory. Symbolic links are followed. Errors: the system's text,
// "not a regular file", "larger than 16 MiB".
std::expected<std::string, std::string> read_bounded_regular_file(const std::filesystem::path& path,
                                                                   std::size_t max_bytes);

// "16 MiB" for whole mebibytes, else "{n} bytes".
std::string byte_size_text(std::size_t bytes);

}  // namespace dorvel
