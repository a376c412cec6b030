// A small X11 program the shell tests drive: a focused GTK text entry, a key
// grab held by "another program", and a screenshot of the whole display.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Prints "text <contents>" on each change. The initial text is set before the handler is
// connected, so it is not reported; typing "ok" after "typed:" ends with "text typed:ok".
int run_entry(const char* text) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Probe Entry");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 120);
  gtk_window_move(GTK_WINDOW(window), 100, 100);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text);
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // What the user typed, for tests that check where keys went.
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer) {
                     std::printf("text %s\n", gtk_entry_get_text(GTK_ENTRY(editable)));
                     // Standard output is a pipe in the tests and would be buffered; without the
                     // flush, a killed probe would lose its lines.
                     std::fflush(stdout);
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  // Taking the focus selects the whole text by default, and typing would replace it. Moving the
  // caret to the end (-1) clears the selection, so this has to follow the grab.
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}

int run_grab(const char* keysym_name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym_name));
  XGrabKey(display, code, ControlMask | ShiftMask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  // Waits until the server has handled the grab. If it is refused, Xlib's default error handler
  // ends the process before "grabbed" is printed.
  XSync(display, False);
  std::printf("grabbed\n");
  std::fflush(stdout);
  // The grab lasts as long as this connection, so the process stays until a signal ends it.
  pause();
  return 0;
}

int run_screenshot(const char* file) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot == nullptr) return 1;
  gboolean saved = gdk_pixbuf_save(shot, file, "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before gtk_init because the grab uses plain Xlib; the other two modes need GTK.
  if (argc >= 2 && std::strcmp(argv[1], "grab") == 0 && argc == 3) return run_grab(argv[2]);
  gtk_init(&argc, &argv);
  if (argc >= 2 && std::strcmp(argv[1], "entry") == 0) return run_entry(argc >= 3 ? argv[2] : "hello");
  if (argc == 3 && std::strcmp(argv[1], "screenshot") == 0) return run_screenshot(argv[2]);
  std::fprintf(stderr, "usage: dorvel_shell_probe entry [text] | grab <keysym> | screenshot <file>\n");
  return 2;
}
