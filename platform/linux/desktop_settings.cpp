/*
 * Finds and starts a program that shows the sound or accessibility settings. The constructors
 * split the search path and the desktop names once; open() then copies the tool table for the
 * requested pane, orders it by fit with the running desktop and looks for each tool in the folders
 * in turn. The first executable found settles the outcome: if it fails to start, that error is
 * returned and no further tool is tried. Success means that the program was started, not that its
 * window appeared.
 */
#include "platform/linux/desktop_settings.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/process.hpp"

namespace dorvel {

namespace {

// One way of opening a settings pane: the program, its arguments, and the
// desktop it belongs to (empty for desktop-independent tools).
struct SettingsTool {
  // The views point at the string literals of the tables below, so a copied SettingsTool stays
  // valid.
  std::string_view program;
  std::vector<std::string_view> arguments;
  std::string_view desktop;
};

// Row order counts among tools of equal rank, as open() sorts stably: kcmshell6 is tried before
// kcmshell5.
const std::vector<SettingsTool>& sound_tools() {
  static const std::vector<SettingsTool> tools = {
      {"gnome-control-center", {"sound"}, "GNOME"},
      {"budgie-control-center", {"sound"}, "Budgie"},
      {"cinnamon-settings", {"sound"}, "X-Cinnamon"},
      {"kcmshell6", {"kcm_pulseaudio"}, "KDE"},
      {"kcmshell5", {"kcm_pulseaudio"}, "KDE"},
      {"mate-volume-control", {}, "MATE"},
      {"pavucontrol-qt", {}, "LXQt"},
      {"pavucontrol", {"--tab=4"}, ""},  // the input devices tab
  };
  return tools;
}

// No row here is desktop-independent, so after the running desktop's own tools come those of other
// desktops.
const std::vector<SettingsTool>& accessibility_tools() {
  static const std::vector<SettingsTool> tools = {
      {"gnome-control-center", {"universal-access"}, "GNOME"},
      {"budgie-control-center", {"universal-access"}, "Budgie"},
      {"cinnamon-settings", {"accessibility"}, "X-Cinnamon"},
      {"kcmshell6", {"kcm_access"}, "KDE"},
      {"kcmshell5", {"kcm_access"}, "KDE"},
      {"mate-at-properties", {}, "MATE"},
      {"xfce4-accessibility-settings", {}, "XFCE"},
  };
  return tools;
}

// Empty parts are dropped: "a::b" gives "a" and "b", and empty text gives no parts.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (true) {
    auto end = text.find(separator);
    // Without a further separator `end` is npos, and substr() takes all the rest.
    std::string_view part = text.substr(0, end);
    if (!part.empty()) parts.emplace_back(part);
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

LinuxSystemSettings::LinuxSystemSettings(std::string search_path, std::string current_desktop)
    : desktops_(split(current_desktop, ':')) {
  for (auto& folder : split(search_path, ':')) folders_.emplace_back(folder);
}

LinuxSystemSettings::LinuxSystemSettings() : LinuxSystemSettings(env("PATH"), env("XDG_CURRENT_DESKTOP")) {}

std::expected<void, std::string> LinuxSystemSettings::open(SettingsPane pane) {
  const bool sound = pane == SettingsPane::Microphone;
  const std::string_view what = sound ? "sound settings" : "accessibility settings";
  // A copy, because the sort below reorders it and the tables are shared statics.
  std::vector<SettingsTool> tools = sound ? sound_tools() : accessibility_tools();
  // The running desktop's own tool, then the desktop-independent ones, then
  // the tools of other desktops.
  auto rank = [&](const SettingsTool& tool) {
    // With "ubuntu:GNOME", gnome-control-center ranks 0, pavucontrol 1 and kcmshell6 2. split()
    // leaves no empty name in desktops_, so a tool without a desktop cannot rank 0.
    if (std::find(desktops_.begin(), desktops_.end(), tool.desktop) != desktops_.end()) return 0;
    return tool.desktop.empty() ? 1 : 2;
  };
  std::stable_sort(tools.begin(), tools.end(),
                   [&](const SettingsTool& a, const SettingsTool& b) { return rank(a) < rank(b); });

  for (const SettingsTool& tool : tools) {
    std::optional<std::filesystem::path> program;
    for (const auto& folder : folders_) {
      std::filesystem::path candidate = folder / tool.program;
      // X_OK also succeeds for a folder that may be entered, hence the directory test.
      if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
        program = candidate;
        break;
      }
    }
    if (!program) continue;
    SpawnOptions options;
    options.argv = {program->string()};
    for (auto argument : tool.arguments) options.argv.emplace_back(argument);
    options.stdin_mode = Stdio::Null;
    auto child = ChildProcess::spawn(options);
    if (!child) return std::unexpected(fmt::format("Failed to open the {}: {}", what, child.error()));
    // The settings window lives as long as the user wants it; a detached
    // waiter reaps it when it closes, so it never lingers as a zombie.
    try {
      // The child moves into the thread, which outlives this call. std::thread throws when the
      // system cannot start one; the catch turns that into the error result callers expect.
      std::thread([settings = std::move(*child)]() mutable { (void)settings.wait(); }).detach();
    } catch (const std::system_error& error) {
      return std::unexpected(fmt::format("Failed to open the {}: {}", what, error.what()));
    }
    return {};
  }

  std::vector<std::string_view> names;
  for (const SettingsTool& tool : tools) {
    // The names are listed in the order tried, without repeats.
    if (std::find(names.begin(), names.end(), tool.program) == names.end()) names.push_back(tool.program);
  }
  return std::unexpected(
      fmt::format("Failed to open the {}: none of these is installed: {}", what, fmt::join(names, ", ")));
}

}  // namespace dorvel
