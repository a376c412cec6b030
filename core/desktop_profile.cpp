#include "core/desktop_profile.hpp"

namespace dorvel {

std::string_view wire_name(SessionMethod method) {
  switch (method) {
    case SessionMethod::X11:
      return "x11";
    case SessionMethod::Wayland:
      return "wayland";
    case SessionMethod::None:
      break;
  }
  return "none";
}

std::string_view wire_name(DesktopName name) {
  switch (name) {
    case DesktopName::Gnome:
      return "gnome";
    case DesktopName::Kde:
      return "kde";
    case DesktopName::Sway:
      return "sway";
    case DesktopName::Hyprland:
      return "hyprland";
    case DesktopName::Other:
      break;
  }
  return "other";
}

std::string_view wire_name(ShortcutMethod method) {
  switch (method) {
    case ShortcutMethod::Grab:
      return "grab";
    case ShortcutMethod::Portal:
      return "portal";
    case ShortcutMethod::Command:
      break;
  }
  return "command";
}

std::string_view wire_name(PasteMethod method) {
  switch (method) {
    case PasteMethod::XTest:
      return "xtest";
    case PasteMethod::VirtualKeyboard:
      return "virtual-keyboard";
    case PasteMethod::RemoteDesktop:
      return "remote-desktop";
    case PasteMethod::None:
      break;
  }
  return "none";
}

std::string_view wire_name(ClipboardMethod method) {
  switch (method) {
    case ClipboardMethod::X11:
      return "x11";
    case ClipboardMethod::DataControl:
      return "data-control";
    case ClipboardMethod::Portal:
      return "portal";
    case ClipboardMethod::Xwayland:
      return "xwayland";
    case ClipboardMethod::WindowFocus:
      return "window-focus";
  }
  return "x11";
}

std::string_view wire_name(OverlayMethod method) {
  switch (method) {
    case OverlayMethod::X11:
      return "x11";
    case OverlayMethod::LayerShell:
      return "layer-shell";
    case OverlayMethod::Window:
      return "window";
  }
  return "x11";
}

std::string_view wire_name(PasteTargetMethod method) {
  switch (method) {
    case PasteTargetMethod::Ewmh:
      return "ewmh";
    case PasteTargetMethod::ForeignToplevel:
      return "foreign-toplevel";
    case PasteTargetMethod::None:
      break;
  }
  return "none";
}

}  // namespace dorvel
