#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dorvel {

// The largest settings file read: ten transcripts and a prompt take a few
// kilobytes, so anything near this is not ours.
inline constexpr std::size_t kMaxDataFileBytes = 16 * 1024 * 1024;

// Reads a whole data file, which must be a regular file of at most
// kMaxDataFileBytes holding UTF-8 text. Errors are the system's text ("No
// such file or directory (os error 2)"), "not a regular file", "larger than
// 16 MiB" or "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

// The file a save of `path` writes: through symbolic links to the file they
// name (the user may keep the real file elsewhere). Refused when that file
// exists but is not a regular file, or is read-only, which is the user's way
// of saying it must not change.
std::expected<std::filesystem::path, std::string> resolve_save_target(const std::filesystem::path& path);

// Replaces the contents of the file resolve_save_target names in one step:
// the bytes go to a temporary file beside it, are flushed to disk, take the
// old file's permission bits, and the temporary file is renamed over it, so
// a crash mid-save leaves either the old or the new file, a symbolic link
// stays a link and the mode the user gave the file stays in force. `mode`
// (before the umask) is a new file's permissions: the user's alone unless
// the caller says otherwise. The temporary file is "{name}.tmp-{pid}"; one
// that a killed save left behind is removed by remove_save_leftovers.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                       unsigned mode = 0600);

// Keeps an unreadable file before it is overwritten: a copy named
// "{name}.unreadable-{millis}.bak" beside the file a save would write, made
// once per file (a save that fails after it and is tried again finds the
// copy it made). Returns the backup's path.
std::expected<std::filesystem::path, std::string> back_up_unreadable_file(const std::filesystem::path& path);

// What saves of `path` left beside the file they write: the temporary files
// of saves whose process has ended (a save that is still running keeps its
// own), and second copies of one unreadable file (the oldest stays). Only
// regular files of this user with exactly those names are touched.
void remove_save_leftovers(const std::filesystem::path& path);

}  // namespace dorvel
