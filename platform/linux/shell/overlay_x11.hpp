#pragma once

#include <gtk/gtk.h>

namespace dorvel::shell {

// Turns `window` into a panel that never takes the keyboard focus: no focus
// on map or on click, the X input hint off and no WM_TAKE_FOCUS, so the window
// manager leaves the focus with the application the user types into. Kept
// above other windows, on every workspace, out of the taskbar and pager.
// False when the window is not an X11 window.
bool make_window_non_activating(GtkWindow* window);

}  // namespace dorvel::shell
