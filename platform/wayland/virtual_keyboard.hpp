#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "delivery/desktop.hpp"
#include "platform/wayland/chord_keymap.hpp"
#include "platform/wayland/wayland_connection.hpp"

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace dorvel {

// A keyboard of our own on the compositor's seat (the virtual-keyboard
// protocol of wlroots compositors), for the paste chord and Return. It lives
// as long as the application: a keyboard created per paste loses its first
// key while the target switches to the new device's keymap.
class WaylandVirtualKeyboard {
 public:
  // Fails when the compositor offers no virtual keyboards (GNOME, KDE) or
  // refuses this client one.
  static std::expected<std::unique_ptr<WaylandVirtualKeyboard>, std::string> create(
      std::shared_ptr<WaylandConnection> connection);
  ~WaylandVirtualKeyboard();

  // Presses and releases the chord, and returns once the compositor has
  // taken every key. `label` ("paste", "submit") names the key in errors.
  std::expected<void, std::string> press(const KeyChord& chord, std::string_view label);

 private:
  WaylandVirtualKeyboard(std::shared_ptr<WaylandConnection> connection, ChordKeymap keymap)
      : connection_(std::move(connection)), keymap_(std::move(keymap)) {}

  std::shared_ptr<WaylandConnection> connection_;
  ChordKeymap keymap_;
  zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

}  // namespace dorvel
