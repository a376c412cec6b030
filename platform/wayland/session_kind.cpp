#include "platform/wayland/session_kind.hpp"

#include <cstdlib>

namespace dorvel {

namespace {

bool set_and_not_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

DesktopSession detect_desktop_session(const EnvironmentLookup& lookup) {
  bool x11 = set_and_not_empty(lookup("DISPLAY"));
  // A compositor that starts us hands over a connected socket instead of a
  // name; a login manager that says "wayland" leaves libwayland to find the
  // default socket even when WAYLAND_DISPLAY is unset.
  bool wayland = set_and_not_empty(lookup("WAYLAND_DISPLAY")) || set_and_not_empty(lookup("WAYLAND_SOCKET"));
  if (!wayland && !x11) wayland = lookup("XDG_SESSION_TYPE") == std::optional<std::string>("wayland");
  if (wayland) return {SessionKind::Wayland, x11};
  if (x11) return {SessionKind::X11, true};
  return {SessionKind::None, false};
}

DesktopSession detect_desktop_session() {
  return detect_desktop_session([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace dorvel
