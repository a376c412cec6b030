#include "platform/linux/shell/overlay_x11.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace dorvel::shell {

bool make_window_non_activating(GtkWindow* window) {
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);

  GtkWidget* widget = GTK_WIDGET(window);
  if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return false;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
  Window xid = GDK_WINDOW_XID(gdk);

  // The "no input" focus model of ICCCM: input hint off and no WM_TAKE_FOCUS,
  // which GTK otherwise always offers and which lets a window manager hand
  // the focus to the window on a click.
  XWMHints* hints = XGetWMHints(display, xid);
  XWMHints fresh{};
  XWMHints* target = hints != nullptr ? hints : &fresh;
  target->flags |= InputHint;
  target->input = False;
  XSetWMHints(display, xid, target);
  if (hints != nullptr) XFree(hints);

  Atom protocols[] = {
      XInternAtom(display, "WM_DELETE_WINDOW", False),
      XInternAtom(display, "_NET_WM_PING", False),
  };
  XSetWMProtocols(display, xid, protocols, 2);
  XFlush(display);
  return true;
}

}  // namespace dorvel::shell
