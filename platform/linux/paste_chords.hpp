#pragma once

#include <optional>
#include <string_view>

#include "platform/linux/desktop_entries.hpp"

namespace dorvel {

// The key chord an X11 application pastes the clipboard with.
enum class PasteChord {
  ControlV,
  // Terminals: Ctrl+V reaches the program running inside them as ^V.
  ControlShiftV,
  // The xterm and rxvt family (and a few editors of the same age) have no
  // clipboard chord out of the box: Shift+Insert pastes PRIMARY, so the text
  // has to be offered there as well.
  ShiftInsert,
};

// Chooses by desktop-file id, then by window class and instance; a desktop
// entry in the TerminalEmulator category that the table does not name is
// taken for a modern terminal.
PasteChord paste_chord_for(const std::optional<DesktopEntry>& entry, std::string_view instance,
                           std::string_view window_class);

bool chord_reads_primary(PasteChord chord);

// "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert".
std::string_view chord_name(PasteChord chord);

}  // namespace dorvel
