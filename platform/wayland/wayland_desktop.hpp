#pragma once

#include <memory>

#include "delivery/desktop.hpp"
#include "platform/wayland/foreign_toplevels.hpp"
#include "platform/wayland/portal/remote_desktop_access.hpp"
#include "platform/wayland/virtual_keyboard.hpp"
#include "platform/wayland/wayland_connection.hpp"

namespace dorvel {

// What a Wayland session offers for text delivery; any part may be missing.
struct WaylandDesktopParts {
  std::shared_ptr<WaylandConnection> connection;
  // The compositor's window list (wlroots): the paste target, its chord, and
  // giving it the focus back.
  std::unique_ptr<WaylandToplevels> toplevels;
  // Keys through the compositor's virtual keyboard (wlroots), or else
  // through a RemoteDesktop portal session the user consents to (GNOME, KDE).
  std::unique_ptr<WaylandVirtualKeyboard> keyboard;
  std::shared_ptr<RemoteDesktopAccess> remote_desktop;
};

// The desktop of a Wayland session. Without a way to press keys, synthetic
// input is ClipboardOnly: the text is left on the clipboard for the user.
std::shared_ptr<Desktop> make_wayland_desktop(WaylandDesktopParts parts);

}  // namespace dorvel
