#pragma once

#include <vector>

#include "delivery/desktop.hpp"
#include "platform/linux/desktop_entries.hpp"
#include "platform/linux/paste_chords.hpp"
#include "platform/wayland/foreign_toplevels.hpp"

namespace dorvel {

// The focused window as text delivery sees the application in front: named
// and identified by its desktop entry when its app id matches one (as
// Wayland applications set it), else by the app id itself.
FrontmostApp frontmost_app_of(const Toplevel& window, const std::vector<DesktopEntry>& entries);

// The chord the focused window pastes with, from the same table as on X11.
PasteChord paste_chord_of(const Toplevel& window, const std::vector<DesktopEntry>& entries);

}  // namespace dorvel
