#include "platform/linux/shell/accelerator.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "core/try.hpp"

namespace dorvel::shell {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

struct Modifier {
  std::string_view name;
  unsigned int mask;
};
// On Linux "Command" is the Super key and "CommandOrControl" is Control.
constexpr Modifier kModifiers[] = {
    {"control", ControlMask},        {"ctrl", ControlMask},         {"commandorcontrol", ControlMask},
    {"cmdorctrl", ControlMask},      {"commandorctrl", ControlMask}, {"cmdorcontrol", ControlMask},
    {"shift", ShiftMask},            {"alt", Mod1Mask},             {"option", Mod1Mask},
    {"super", Mod4Mask},             {"meta", Mod4Mask},            {"command", Mod4Mask},
    {"cmd", Mod4Mask},
};

// Aliases share a keysym and a canonical name: "esc" and "escape" both become "Escape".
struct NamedKey {
  std::string_view name;  // lower case
  KeySym keysym;
  std::string_view canonical;
};
constexpr NamedKey kKeys[] = {
    {"space", XK_space, "Space"},         {"escape", XK_Escape, "Escape"},     {"esc", XK_Escape, "Escape"},
    {"enter", XK_Return, "Enter"},        {"return", XK_Return, "Enter"},      {"tab", XK_Tab, "Tab"},
    {"backspace", XK_BackSpace, "Backspace"}, {"delete", XK_Delete, "Delete"}, {"insert", XK_Insert, "Insert"},
    {"home", XK_Home, "Home"},            {"end", XK_End, "End"},              {"pageup", XK_Page_Up, "PageUp"},
    {"pagedown", XK_Page_Down, "PageDown"}, {"up", XK_Up, "Up"},               {"down", XK_Down, "Down"},
    {"left", XK_Left, "Left"},            {"right", XK_Right, "Right"},        {"arrowup", XK_Up, "Up"},
    {"arrowdown", XK_Down, "Down"},       {"arrowleft", XK_Left, "Left"},      {"arrowright", XK_Right, "Right"},
};

// Tries the table, then a single letter or digit, then F1 to F24. `text` is used only in the error
// message.
std::expected<std::pair<KeySym, std::string>, std::string> parse_key(std::string_view key, std::string_view text) {
  std::string name = lower(key);
  for (const auto& named : kKeys) {
    if (named.name == name) return std::pair{named.keysym, std::string(named.canonical)};
  }
  // A lone "f" is taken here as the letter, so the function key branch asks for at least two
  // characters.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    // X11 keysyms of ASCII letters and digits equal their character codes. The lower-case one is
    // used: "K" and "k" both give 0x6b, with "K" as the canonical name.
    return std::pair{static_cast<KeySym>(c), std::string(1, static_cast<char>(std::toupper(c)))};
  }
  if (name.size() >= 2 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), ::isdigit)) {
    int number = std::stoi(name.substr(1));
    // The function keysyms are consecutive: "f5" gives XK_F1 + 4, which is XK_F5. "f0" and "f25"
    // fall through to the error.
    if (number >= 1 && number <= 24) return std::pair{static_cast<KeySym>(XK_F1 + number - 1), fmt::format("F{}", number)};
  }
  return std::unexpected(fmt::format("Unknown key {} in shortcut {}", key, text));
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  while (true) {
    size_t plus = rest.find('+');
    parts.push_back(trim(rest.substr(0, plus)));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (parts.empty() || parts.back().empty()) return std::unexpected(fmt::format("Shortcut {} names no key", text));
  Accelerator accelerator;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name = lower(parts[i]);
    const Modifier* found = nullptr;
    for (const auto& modifier : kModifiers) {
      if (modifier.name == name) found = &modifier;
    }
    if (found == nullptr) return std::unexpected(fmt::format("Unknown modifier {} in shortcut {}", parts[i], text));
    accelerator.modifiers |= found->mask;
  }
  DORVEL_TRY_LET(auto key, parse_key(parts.back(), text));
  accelerator.keysym = key.first;
  std::string canonical;
  for (auto [mask, name] : {std::pair{ControlMask, "Control"}, std::pair{Mod1Mask, "Alt"},
                            std::pair{ShiftMask, "Shift"}, std::pair{Mod4Mask, "Super"}}) {
    if (accelerator.modifiers & static_cast<unsigned>(mask)) canonical += std::string(name) + "+";
  }
  accelerator.canonical = canonical + key.second;
  return accelerator;
}

}  // namespace dorvel::shell
