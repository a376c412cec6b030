#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace dorvel::shell {

// The desktop's light or dark preference, as the freedesktop appearance
// setting says it (0 none, 1 dark, 2 light) or GNOME's interface setting
// ("default", "prefer-dark", "prefer-light").
enum class ColorScheme { NoPreference, Dark, Light };
ColorScheme color_scheme_from_portal(std::uint32_t value);
ColorScheme color_scheme_from_gnome(std::string_view value);

// Whether the pages are drawn dark. Only a desktop that prefers dark gets the
// dark palette; one that says nothing is light, as the desktop's own
// applications are, unless its GTK theme is a dark one.
bool pages_are_dark(ColorScheme scheme, std::string_view gtk_theme_name);

// Follows the preference for the life of the object: GTK's
// gtk-application-prefer-dark-theme is kept to the desktop's, also when the
// user changes it, and `changed` hears whether the pages are dark now (the
// shell passes it on to them). Asks the settings portal without starting
// it, else GNOME's settings; with neither, GTK's theme decides by itself.
// GTK thread.
class DesktopAppearance {
 public:
  virtual ~DesktopAppearance() = default;
};
std::unique_ptr<DesktopAppearance> follow_desktop_appearance(std::function<void(bool dark)> changed);

}  // namespace dorvel::shell
