#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dorvel {

// Reads a whole file that must be UTF-8 text. Errors are the system's text
// ("No such file or directory (os error 2)") or "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

// Replaces the file's contents in one step: the bytes go to a temporary file
// beside it, are flushed to disk, and the temporary file is renamed over the
// target, so a crash mid-save leaves either the old or the new file. `mode`
// (before the umask) is the new file's permissions.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       unsigned mode = 0666);

// Keeps an unreadable file before it is overwritten: a copy named
// "{name}.unreadable-{millis}.bak" beside it. Returns the backup's path.
std::expected<std::filesystem::path, std::string> back_up_unreadable_file(const std::filesystem::path& path);

}  // namespace dorvel
