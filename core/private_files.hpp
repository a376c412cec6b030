#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace dorvel {

// The user's own folder for the engine's logs:
// "{TMPDIR, else /tmp}/dorvel-{uid}", mode 0700, created when missing. The
// temporary directory is shared with every other user, so a folder that is
// not this user's directory of mode 0700 (a symbolic link, a file, another
// user's folder, one open to others) is refused, never used.
std::expected<std::filesystem::path, std::string> private_temp_dir();

// Creates a new file for writing, mode 0600: never an existing file and
// never through a symbolic link. The descriptor is close-on-exec. The error
// is the system's text.
std::expected<int, std::string> create_private_file(const std::filesystem::path& path);

}  // namespace dorvel
