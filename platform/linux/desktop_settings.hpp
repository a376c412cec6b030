#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/system_settings.hpp"

namespace dorvel {

// Opens the sound or accessibility settings of whichever desktop is
// installed: the tool of the running desktop (XDG_CURRENT_DESKTOP) first,
// then the desktop-independent ones, then those of other desktops.
class LinuxSystemSettings final : public SystemSettings {
 public:
  // The folders to search for the tools (PATH) and the running desktop's
  // names (XDG_CURRENT_DESKTOP, colon-separated).
  LinuxSystemSettings(std::string search_path, std::string current_desktop);
  // From the environment.
  LinuxSystemSettings();

  std::expected<void, std::string> open(SettingsPane pane) override;

 private:
  std::vector<std::filesystem::path> folders_;
  std::vector<std::string> desktops_;
};

}  // namespace dorvel
