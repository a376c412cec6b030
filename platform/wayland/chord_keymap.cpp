#include "platform/wayland/chord_keymap.hpp"

#include <xkbcommon/xkbcommon.h>

#include <memory>

#include <fmt/format.h>

#include "core/try.hpp"

namespace dorvel {

namespace {

// xkbcommon numbers keys as evdev codes plus 8, the X11 convention.
constexpr std::uint32_t kXkbOffset = 8;

}  // namespace

std::expected<ChordKeymap, std::string> ChordKeymap::us() {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                     xkb_context_unref);
  if (!context) return std::unexpected("Failed to create a keymap context");
  xkb_rule_names names{.rules = "evdev", .model = "pc105", .layout = "us", .variant = "", .options = ""};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
  if (!keymap) return std::unexpected("Failed to compile the US keymap: are the XKB data files (xkb-data) installed?");

  ChordKeymap result;
  std::unique_ptr<char, decltype(&free)> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), free);
  if (!text) return std::unexpected("Failed to write the US keymap as text");
  // Copies the text, because the C string is released with free() when this function returns.
  result.text_ = text.get();
  xkb_keycode_t min = xkb_keymap_min_keycode(keymap.get());
  xkb_keycode_t max = xkb_keymap_max_keycode(keymap.get());
  for (xkb_keycode_t code = min; code <= max; ++code) {
    const xkb_keysym_t* syms = nullptr;
    // Layout 0, level 0 is the symbol a key gives with no modifier held. Keys without one are
    // skipped, so "V" is not found through this table while "v" is.
    int count = xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, 0, &syms);
    if (count < 1) continue;
    // The lowest code wins: the main block's key before a keypad twin.
    if (code >= kXkbOffset) result.code_by_keysym_.try_emplace(syms[0], code - kXkbOffset);
  }
  // The codes are unsigned, so the check keeps a maximum below the offset from wrapping round to a
  // huge number.
  result.highest_evdev_code_ = max >= kXkbOffset ? max - kXkbOffset : 0;
  // Turns a modifier's index into its bit: index 2 gives 1 << 2 = 4. Zero can therefore stand for
  // "not in this keymap", which is tested below.
  auto mask = [&](const char* name) -> std::uint32_t {
    xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap.get(), name);
    return index == XKB_MOD_INVALID ? 0 : (1u << index);
  };
  result.control_mask_ = mask(XKB_MOD_NAME_CTRL);
  result.shift_mask_ = mask(XKB_MOD_NAME_SHIFT);
  if (result.control_mask_ == 0 || result.shift_mask_ == 0) {
    return std::unexpected("The US keymap has no Control or Shift modifier");
  }
  return result;
}

std::expected<std::uint32_t, std::string> ChordKeymap::evdev_code(std::string_view keysym_name) const {
  xkb_keysym_t keysym = xkb_keysym_from_name(std::string(keysym_name).c_str(), XKB_KEYSYM_NO_FLAGS);
  // An unknown name and a known keysym that no key gives unmodified end in the same error.
  if (keysym != XKB_KEY_NoSymbol) {
    if (auto found = code_by_keysym_.find(keysym); found != code_by_keysym_.end()) return found->second;
  }
  return std::unexpected(fmt::format("The keymap has no key for \"{}\"", keysym_name));
}

std::expected<std::vector<KeyStep>, std::string> chord_steps(const ChordKeymap& keymap, const KeyChord& chord) {
  DORVEL_TRY_LET(std::uint32_t key, keymap.evdev_code(chord.key));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> modifiers;  // code, mask
  if (chord.control) {
    DORVEL_TRY_LET(std::uint32_t code, keymap.evdev_code("Control_L"));
    modifiers.emplace_back(code, keymap.control_mask());
  }
  if (chord.shift) {
    DORVEL_TRY_LET(std::uint32_t code, keymap.evdev_code("Shift_L"));
    modifiers.emplace_back(code, keymap.shift_mask());
  }

  using Kind = KeyStep::Kind;
  std::vector<KeyStep> steps;
  std::uint32_t held = 0;
  steps.push_back({Kind::Modifiers, 0, false});
  for (auto [code, mask] : modifiers) {
    steps.push_back({Kind::Key, code, true});
    held |= mask;
    steps.push_back({Kind::Modifiers, held, false});
  }
  steps.push_back({Kind::Key, key, true});
  steps.push_back({Kind::Key, key, false});
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    steps.push_back({Kind::Key, it->first, false});
    held &= ~it->second;
    steps.push_back({Kind::Modifiers, held, false});
  }
  return steps;
}

}  // namespace dorvel
