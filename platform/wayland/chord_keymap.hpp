#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/desktop.hpp"

namespace dorvel {

// The keymap our synthetic keyboards speak: a plain US layout compiled by
// xkbcommon. A virtual keyboard uploads it, so the target reads our keys
// with it whatever layout the user types with (Ukrainian included); the
// portal path sends its key codes, which mean the same keys on a physical
// keyboard.
class ChordKeymap {
 public:
  static std::expected<ChordKeymap, std::string> us();

  // The keymap in the text format wl_keyboard's xkb_v1 keymaps use.
  const std::string& text() const { return text_; }
  // The evdev code of the key that gives this keysym ("v", "Return",
  // "Control_L") without modifiers.
  std::expected<std::uint32_t, std::string> evdev_code(std::string_view keysym_name) const;
  std::uint32_t control_mask() const { return control_mask_; }
  std::uint32_t shift_mask() const { return shift_mask_; }
  // GTK ignores a shortcut whose key is the keymap's highest key code, so a
  // chord key must never be that one.
  std::uint32_t highest_evdev_code() const { return highest_evdev_code_; }

 private:
  std::string text_;
  std::map<std::uint32_t, std::uint32_t> code_by_keysym_;
  std::uint32_t control_mask_ = 0;
  std::uint32_t shift_mask_ = 0;
  std::uint32_t highest_evdev_code_ = 0;
};

// One step of a chord on a keyboard device: a key changing state, or the
// modifier state the device reports after it.
struct KeyStep {
  enum class Kind { Key, Modifiers };
  Kind kind = Kind::Key;
  std::uint32_t value = 0;  // the evdev code, or the depressed modifier mask
  bool pressed = false;     // for keys
  bool operator==(const KeyStep&) const = default;
};

// The presses and releases of a chord, modifiers first and released last,
// each change of modifiers followed by the state it leaves. Starts from no
// modifiers held: our devices are never held by the user.
std::expected<std::vector<KeyStep>, std::string> chord_steps(const ChordKeymap& keymap, const KeyChord& chord);

}  // namespace dorvel
