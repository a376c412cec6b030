#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dorvel::shell {

// A global shortcut as X11 sees it: one key and the modifiers held with it.
struct Accelerator {
  unsigned long keysym = 0;     // KeySym
  unsigned int modifiers = 0;   // ShiftMask | ControlMask | Mod1Mask | Mod4Mask
  std::string canonical;        // "Control+Space": two spellings of one chord compare equal
};

// Parses "Control+Space", "CommandOrControl+Shift+K", "Escape", "Alt+F4", ...
// Modifier names are case-insensitive; the key is the last part.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace dorvel::shell
