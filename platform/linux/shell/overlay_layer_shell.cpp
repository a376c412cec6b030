#include "platform/linux/shell/overlay_layer_shell.hpp"

#include <gtk-layer-shell/gtk-layer-shell.h>

namespace dorvel::shell {

namespace {

void set_anchors(GtkWindow* window, bool top, bool bottom, bool left, bool right) {
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, top);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, left);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, right);
}

}  // namespace

bool layer_overlay_supported() { return gtk_layer_is_supported(); }

bool make_layer_overlay(GtkWindow* window) {
  if (!gtk_layer_is_supported()) return false;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "dorvel-overlay");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  // No keyboard focus ever, not even on a click: the paste that ends the
  // dictation must reach the window the user was typing in.
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  // Other surfaces' reserved areas (panels) push it inwards; it reserves none.
  gtk_layer_set_exclusive_zone(window, 0);
  return true;
}

void place_layer_overlay_default(GtkWindow* window, int bottom_gap) {
  // Anchored to the bottom edge alone, the compositor centres it horizontally.
  set_anchors(window, false, true, false, false);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom_gap);
}

void place_layer_overlay_at(GtkWindow* window, GdkMonitor* monitor, int x, int y) {
  gtk_layer_set_monitor(window, monitor);
  set_anchors(window, true, false, true, false);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y);
}

}  // namespace dorvel::shell
