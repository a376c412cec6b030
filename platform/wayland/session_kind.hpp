#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel {

enum class SessionKind {
  Wayland,  // a Wayland compositor: native clients, portals, no global key grabs
  X11,      // an X server: key grabs and XTEST
  None,     // no graphical session (a console, ssh, a service)
};

struct DesktopSession {
  SessionKind kind = SessionKind::None;
  // Whether an X server is reachable too (Xwayland in a Wayland session):
  // the X11 path then still serves X11 applications, never native ones.
  bool x11_available = false;
};

// Reads one environment variable; nullopt when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Which session this process runs in, from WAYLAND_DISPLAY, WAYLAND_SOCKET,
// XDG_SESSION_TYPE and DISPLAY. A Wayland session wins over its Xwayland
// server: under Xwayland, grabs and synthetic keys reach only X11 clients.
DesktopSession detect_desktop_session(const EnvironmentLookup& lookup);

// The same, for this process's own environment.
DesktopSession detect_desktop_session();

}  // namespace dorvel
