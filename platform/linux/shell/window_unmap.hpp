#pragma once

#include <gtk/gtk.h>

#include <chrono>

namespace dorvel {

// Waits until a window that was just hidden (gtk_widget_hide, posted to the
// GTK thread before this call) is off the screen: the display server has
// handled GDK's requests up to the hide and, on X11, reports the window
// unmapped. False when `limit` passed first (a busy GTK thread), or when the
// window is shown again. Any thread but the GTK thread.
bool wait_until_unmapped(GtkWindow* window, std::chrono::milliseconds limit);

}  // namespace dorvel
