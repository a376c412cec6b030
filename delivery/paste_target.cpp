#include "delivery/paste_target.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/try.hpp"
#include "delivery/desktop.hpp"

namespace dorvel {

namespace {

// This application under its display, long and package names, and the
// desktop's settings: the text must never be pasted there.
constexpr std::array<std::string_view, 7> kExcludedNames = {
    "Dorvel", "Quillet", "quillet", "System Settings", "System Preferences", "Settings", "gnome-control-center"};

// Desktop-file ids of settings applications of the common Linux desktops
// (GNOME, KDE Plasma, Xfce, Cinnamon, MATE), and this application's own.
constexpr std::array<std::string_view, 9> kExcludedIds = {
    "org.gnome.Settings",        "gnome-control-center", "systemsettings",     "org.kde.systemsettings",
    "xfce-settings-manager",     "cinnamon-settings",    "mate-control-center", "org.xfce.settings.manager",
    "app.dorvel.Dorvel"};

// One match on either the name or the id is enough. Comparison is exact and case-sensitive, so
// "Settings" is refused by name while "settings" is not.
bool excluded(std::string_view name, const std::optional<std::string>& id) {
  for (auto excluded_name : kExcludedNames) {
    if (name == excluded_name) return true;
  }
  if (id) {
    for (auto excluded_id : kExcludedIds) {
      if (*id == excluded_id) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

std::optional<PasteTarget> as_paste_target(const FrontmostApp& application) {
  if (application.pid && *application.pid == ::getpid()) return std::nullopt;
  std::string name = utf8_lossy(trim(application.name));
  if (name.empty()) return std::nullopt;
  std::optional<std::string> id;
  if (application.bundle_id) {
    std::string trimmed = utf8_lossy(trim(*application.bundle_id));
    if (!trimmed.empty()) id = std::move(trimmed);
  }
  if (excluded(name, id)) return std::nullopt;
  return PasteTarget{std::move(name), std::move(id)};
}

}  // namespace

bool may_receive_paste(const FrontmostApp& application) { return as_paste_target(application).has_value(); }

std::expected<std::optional<PasteTarget>, std::string> frontmost_paste_target(Desktop& desktop) {
  DORVEL_TRY_LET(auto front, desktop.frontmost_application());
  if (!front) return std::optional<PasteTarget>{};
  return as_paste_target(*front);
}

std::optional<std::string> frontmost_paste_target_label(Desktop& desktop) {
  auto target = frontmost_paste_target(desktop);
  if (!target || !*target) return std::nullopt;
  const auto& [name, id] = **target;
  return id ? fmt::format("{} ({})", name, *id) : name;
}

bool accessibility_trusted(Desktop& desktop) { return desktop.synthetic_input() == SyntheticInput::Granted; }

}  // namespace dorvel
