#pragma once

#include <mutex>
#include <string_view>

namespace dorvel {

// How each desktop facility works in this session. The interface explains
// each to the user by its wire name (see `wire_name`), so the names are part
// of the desktop_capabilities reply.
enum class SessionMethod { X11, Wayland, None };
enum class DesktopName { Gnome, Kde, Sway, Hyprland, Other };
// Command: the shortcut is only a desktop key binding that runs `dorvel toggle`.
enum class ShortcutMethod { Grab, Portal, Command };
enum class PasteMethod { XTest, VirtualKeyboard, RemoteDesktop, None };
enum class ClipboardMethod { X11, DataControl, Portal, Xwayland, WindowFocus };
enum class OverlayMethod { X11, LayerShell, Window };
enum class PasteTargetMethod { Ewmh, ForeignToplevel, None };

std::string_view wire_name(SessionMethod method);
std::string_view wire_name(DesktopName name);
std::string_view wire_name(ShortcutMethod method);
std::string_view wire_name(PasteMethod method);
std::string_view wire_name(ClipboardMethod method);
std::string_view wire_name(OverlayMethod method);
std::string_view wire_name(PasteTargetMethod method);

// Recorded by the parts that choose a method at start-up, read by the
// desktop_capabilities command. Any thread.
class DesktopProfile {
 public:
  struct Methods {
    SessionMethod session = SessionMethod::None;
    DesktopName desktop = DesktopName::Other;
    ShortcutMethod shortcut = ShortcutMethod::Command;
    PasteMethod paste = PasteMethod::None;
    ClipboardMethod clipboard = ClipboardMethod::X11;
    OverlayMethod overlay = OverlayMethod::X11;
    PasteTargetMethod paste_target = PasteTargetMethod::None;
  };

  Methods methods() const {
    std::lock_guard lock(mutex_);
    return methods_;
  }
  template <class Change>
  void update(Change&& change) {
    std::lock_guard lock(mutex_);
    change(methods_);
  }

 private:
  mutable std::mutex mutex_;
  Methods methods_;
};

}  // namespace dorvel
