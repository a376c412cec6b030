#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dorvel {

// Where an exported replacements file goes: the user's download folder as
// the desktop names it (XDG_DOWNLOAD_DIR in user-dirs.dirs), else ~/Downloads
// when it exists, else the home folder.
std::filesystem::path replacements_export_folder();

// Writes `text` to a new file in `folder`, "dorvel-replacements.txt" or,
// when that name is taken, "dorvel-replacements-2.txt" and so on: never an
// existing file and never through a symbolic link (a name held by one is
// taken), mode 0600. Answers the file's path.
std::expected<std::filesystem::path, std::string> write_replacements_file(const std::filesystem::path& folder,
                                                                          std::string_view text);

}  // namespace dorvel
