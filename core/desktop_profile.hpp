#pragma once

#include <mutex>
#include <string>

namespace dorvel {

// How each desktop facility works in this session, as the interface
// explains it to the user: recorded by the parts that choose a method at
// start-up, read by the desktop_capabilities command. Any thread.
class DesktopProfile {
 public:
  struct Methods {
    std::string session = "none";    // "x11", "wayland", "none"
    std::string desktop = "other";   // "gnome", "kde", "sway", "hyprland", "other"
    std::string shortcut = "command";  // "grab", "portal", "command" (only `dorvel toggle` bindings)
    std::string paste = "none";      // "xtest", "virtual-keyboard", "remote-desktop", "none"
    std::string clipboard = "x11";   // "x11", "data-control", "portal", "xwayland", "window-focus"
    std::string overlay = "x11";     // "x11", "layer-shell", "window"
    std::string paste_target = "none";  // "ewmh", "foreign-toplevel", "none"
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
