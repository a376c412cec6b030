/*
 * Picks the key chord that pastes into an X11 application by looking its names up in a fixed
 * table, then falls back on the desktop entry's terminal flag and finally on plain Ctrl+V. Whole
 * names are compared, so a program that appears under a new name needs its own row. The functions
 * work on constant data and keep no state, so they can be called in any order.
 */
#include "platform/linux/paste_chords.hpp"

#include <array>
#include <string>

#include "core/text.hpp"

namespace dorvel {

namespace {

struct Known {
  // known() lowers only the name it is given, so a row with a capital letter would match nothing.
  std::string_view name;  // desktop-file id, window class or instance, lower case
  PasteChord chord;
};

// Names as the applications ship them on Debian and the common desktops.
constexpr std::array kKnown = {
    // xterm and its wrappers, rxvt and its descendants, and editors whose
    // Shift+Insert is their paste.
    Known{"xterm", PasteChord::ShiftInsert},
    Known{"uxterm", PasteChord::ShiftInsert},
    Known{"lxterm", PasteChord::ShiftInsert},
    Known{"koi8rxterm", PasteChord::ShiftInsert},
    Known{"debian-xterm", PasteChord::ShiftInsert},
    Known{"debian-uxterm", PasteChord::ShiftInsert},
    Known{"rxvt", PasteChord::ShiftInsert},
    Known{"urxvt", PasteChord::ShiftInsert},
    Known{"rxvt-unicode", PasteChord::ShiftInsert},
    Known{"urxvt-tabbed", PasteChord::ShiftInsert},
    Known{"mrxvt", PasteChord::ShiftInsert},
    Known{"aterm", PasteChord::ShiftInsert},
    Known{"eterm", PasteChord::ShiftInsert},
    Known{"emacs", PasteChord::ShiftInsert},
    Known{"gvim", PasteChord::ShiftInsert},
    // Terminals that bind Ctrl+Shift+V to paste the clipboard.
    Known{"gnome-terminal", PasteChord::ControlShiftV},
    Known{"gnome-terminal-server", PasteChord::ControlShiftV},
    Known{"org.gnome.terminal", PasteChord::ControlShiftV},
    Known{"kgx", PasteChord::ControlShiftV},
    Known{"org.gnome.console", PasteChord::ControlShiftV},
    Known{"konsole", PasteChord::ControlShiftV},
    Known{"org.kde.konsole", PasteChord::ControlShiftV},
    Known{"yakuake", PasteChord::ControlShiftV},
    Known{"org.kde.yakuake", PasteChord::ControlShiftV},
    Known{"xfce4-terminal", PasteChord::ControlShiftV},
    Known{"org.xfce.terminal", PasteChord::ControlShiftV},
    Known{"mate-terminal", PasteChord::ControlShiftV},
    Known{"lxterminal", PasteChord::ControlShiftV},
    Known{"qterminal", PasteChord::ControlShiftV},
    Known{"tilix", PasteChord::ControlShiftV},
    Known{"com.gexperts.tilix", PasteChord::ControlShiftV},
    Known{"terminator", PasteChord::ControlShiftV},
    Known{"guake", PasteChord::ControlShiftV},
    Known{"tilda", PasteChord::ControlShiftV},
    Known{"sakura", PasteChord::ControlShiftV},
    Known{"roxterm", PasteChord::ControlShiftV},
    Known{"terminology", PasteChord::ControlShiftV},
    Known{"kitty", PasteChord::ControlShiftV},
    Known{"alacritty", PasteChord::ControlShiftV},
    Known{"wezterm", PasteChord::ControlShiftV},
    Known{"org.wezfurlong.wezterm", PasteChord::ControlShiftV},
    Known{"foot", PasteChord::ControlShiftV},
    Known{"footclient", PasteChord::ControlShiftV},
    Known{"st", PasteChord::ControlShiftV},
    Known{"st-256color", PasteChord::ControlShiftV},
    Known{"cool-retro-term", PasteChord::ControlShiftV},
    Known{"deepin-terminal", PasteChord::ControlShiftV},
    Known{"io.elementary.terminal", PasteChord::ControlShiftV},
    Known{"ptyxis", PasteChord::ControlShiftV},
    Known{"org.gnome.ptyxis", PasteChord::ControlShiftV},
};

// Finds the first row equal to the name without regard to ASCII case: "XTerm" is lowered to
// "xterm" and gives ShiftInsert, while "xterm-foo" gives nullopt.
std::optional<PasteChord> known(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string lower = to_ascii_lower(name);
  for (const auto& entry : kKnown) {
    if (entry.name == lower) return entry.chord;
  }
  return std::nullopt;
}

}  // namespace

// The table is asked about all three names before the terminal flag counts, so an entry flagged as
// a terminal whose id is not listed still gets ShiftInsert when its window class is "URxvt".
PasteChord paste_chord_for(const std::optional<DesktopEntry>& entry, std::string_view instance,
                           std::string_view window_class) {
  if (entry) {
    if (auto chord = known(entry->id)) return *chord;
  }
  // The class goes before the instance: when both are listed with different chords, the class
  // wins.
  if (auto chord = known(window_class)) return *chord;
  if (auto chord = known(instance)) return *chord;
  if (entry && entry->terminal_emulator) return PasteChord::ControlShiftV;
  // Also the answer when there is no entry and both window names are empty, since known() gives
  // nullopt for an empty name.
  return PasteChord::ControlV;
}

bool chord_reads_primary(PasteChord chord) { return chord == PasteChord::ShiftInsert; }

std::string_view chord_name(PasteChord chord) {
  switch (chord) {
    case PasteChord::ControlV:
      return "Ctrl+V";
    case PasteChord::ControlShiftV:
      return "Ctrl+Shift+V";
    case PasteChord::ShiftInsert:
      return "Shift+Insert";
  }
  // A value outside the three enumerators ends up here, so every path returns a name.
  return "Ctrl+V";
}

}  // namespace dorvel
