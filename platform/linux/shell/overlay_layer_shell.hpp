#pragma once

#include <gtk/gtk.h>

namespace dorvel::shell {

// The overlay as a layer-shell surface (gtk-layer-shell): above every window,
// never given the keyboard focus, placed by anchors and margins within one
// output, since Wayland gives windows no global position.

// Whether this GTK display is a Wayland compositor with the layer shell.
bool layer_overlay_supported();

// Turns a window that is not yet realized into an overlay layer surface that
// takes no keyboard input, at the default place. false (the window left as it
// was) when the compositor has no layer shell; the caller then keeps a
// non-focusable normal window.
bool make_layer_overlay(GtkWindow* window);

// The default place: centred horizontally, its bottom edge `bottom_gap`
// logical pixels above the bottom of the output (inside panels' reserved
// areas).
void place_layer_overlay_default(GtkWindow* window, int bottom_gap);

// A saved place: the window's top-left corner at (x, y) in logical pixels of
// `monitor` (nullptr: the output the compositor chooses).
void place_layer_overlay_at(GtkWindow* window, GdkMonitor* monitor, int x, int y);

}  // namespace dorvel::shell
