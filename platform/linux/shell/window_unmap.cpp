#include "platform/linux/shell/window_unmap.hpp"

#include <gdk/gdkx.h>

#include "platform/linux/gtk_thread.hpp"

namespace dorvel {

bool wait_until_unmapped(GtkWindow* window, std::chrono::milliseconds limit) {
  auto answered = gtk_thread::call_for(limit, [window] {
    GtkWidget* widget = GTK_WIDGET(window);
    if (gtk_widget_get_visible(widget)) return false;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr) return true;  // never realised: never on screen
    // GDK's requests go out in order, the hide among them; once the server
    // has answered a round trip it has handled the hide: on X11 the window
    // is unmapped (and its UnmapNotify is on its way to the window manager
    // before anything this process asks later), on Wayland the compositor
    // has taken the surface down.
    gdk_display_sync(gdk_window_get_display(gdk));
    if (!GDK_IS_X11_WINDOW(gdk)) return true;
    GdkDisplay* display = gdk_window_get_display(gdk);
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes{};
    Status read = XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes);
    bool failed = gdk_x11_display_error_trap_pop(display) != 0;
    return failed || read == 0 || attributes.map_state == IsUnmapped;
  });
  return answered.value_or(false);
}

}  // namespace dorvel
