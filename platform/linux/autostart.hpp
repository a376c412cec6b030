#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/start_at_login.hpp"

namespace dorvel {

// The flag an autostart entry starts the application with: no main window,
// only the tray (a later launch from the menu shows the window).
inline constexpr std::string_view kStartHiddenFlag = "--hidden";

// One argument of a desktop entry's Exec key, quoted and escaped so that the
// desktop hands exactly `argument` to the program; nullopt for text no Exec
// line can carry (control characters).
std::optional<std::string> desktop_exec_argument(std::string_view argument);

// The autostart entry that starts `launcher` hidden.
std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& launcher);

// $XDG_CONFIG_HOME/autostart when that is absolute, else ~/.config/autostart;
// nullopt when neither can be told.
std::optional<std::filesystem::path> autostart_dir(const char* xdg_config_home, const char* home);

// Start at login as an XDG autostart entry, named after the application's
// desktop-file id so desktops show it as Dorvel.
class XdgAutostart final : public LoginStart {
 public:
  // An empty folder means it could not be resolved: apply then fails.
  XdgAutostart(std::filesystem::path dir, std::filesystem::path launcher);
  // The folder from the environment, the launcher of this installation.
  static std::shared_ptr<XdgAutostart> from_environment();

  std::expected<void, std::string> apply(bool enabled) override;
  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path launcher_;
};

}  // namespace dorvel
