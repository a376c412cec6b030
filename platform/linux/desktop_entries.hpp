#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel {

// What text delivery needs of an application's .desktop file.
struct DesktopEntry {
  std::string id;  // the desktop-file id, without ".desktop"
  std::string name;  // Name, in the user's language when the entry has it
  std::string startup_wm_class;
  std::string exec_program;  // file name of the program Exec runs
  bool terminal_emulator = false;
};

// The "applications" folders in lookup order: $XDG_DATA_HOME (default
// ~/.local/share), then each of $XDG_DATA_DIRS (default /usr/local/share,
// /usr/share).
std::vector<std::filesystem::path> application_dirs();

// The language part of LC_ALL, LC_MESSAGES or LANG ("uk_UA"), empty for C.
std::string message_locale();

// Every visible application entry of the folders; an id found in an earlier
// folder hides the same id in later ones, as the XDG rules say.
std::vector<DesktopEntry> load_desktop_entries(const std::vector<std::filesystem::path>& dirs,
                                               std::string_view locale);

// The entry of a window with this WM_CLASS: its StartupWMClass, else its id,
// else its program names the class (the first rule that finds one wins).
std::optional<DesktopEntry> match_window_class(const std::vector<DesktopEntry>& entries, std::string_view instance,
                                               std::string_view window_class);

std::optional<DesktopEntry> find_entry(const std::vector<DesktopEntry>& entries, std::string_view id);

// The entries of application_dirs(), parsed again only when one of the
// folders or the message locale changes. Not thread-safe: one owner.
class DesktopEntryCache {
 public:
  const std::vector<DesktopEntry>& entries();

 private:
  bool loaded_ = false;
  std::vector<std::filesystem::path> dirs_;
  std::vector<std::int64_t> stamps_;
  std::string locale_;
  std::vector<DesktopEntry> entries_;
};

}  // namespace dorvel
