// A stand-in for the overlay window: a solid magenta 520 x 96 card made a
// layer-shell overlay by platform/linux/shell/overlay_layer_shell, at the default place
// or at a saved one. Writes "shown" to a file once it has drawn.
//
//   overlay_probe <ready-file> [x y]
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "platform/linux/shell/overlay_layer_shell.hpp"

namespace {

std::string g_ready_file;

gboolean draw(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 1.0, 0.0, 1.0);
  cairo_paint(cr);
  static bool announced = false;
  if (!announced) {
    announced = true;
    // After this frame reaches the compositor.
    g_timeout_add(200, [](gpointer) -> gboolean {
      g_file_set_contents(g_ready_file.c_str(), "shown", -1, nullptr);
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: overlay_probe <ready-file> [x y]\n");
    return 2;
  }
  gtk_init(nullptr, nullptr);
  g_ready_file = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 96);
  if (!dorvel::shell::make_layer_overlay(GTK_WINDOW(window))) {
    std::fprintf(stderr, "overlay_probe: no layer shell\n");
    return 1;
  }
  if (argc == 4) dorvel::shell::place_layer_overlay_at(GTK_WINDOW(window), nullptr, std::stoi(argv[2]), std::stoi(argv[3]));
  else dorvel::shell::place_layer_overlay_default(GTK_WINDOW(window), 120);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 520, 96);
  g_signal_connect(area, "draw", G_CALLBACK(draw), nullptr);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
