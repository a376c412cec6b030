#pragma once

#include <string>

#include "core/windows.hpp"

namespace dorvel {

// How a transparent window shows its page: as a rounded card of one colour,
// at an opacity of its own. The page draws the card's contents; the shell
// draws the shape and the translucency, because a web view that paints in
// software only keeps its frames apart when every pixel it paints is opaque
// (the overlay's style sheet draws the same card for a browser).
struct WindowBackdrop {
  unsigned char red = 0;
  unsigned char green = 0;
  unsigned char blue = 0;
  double opacity = 1.0;
  int corner_radius = 0;  // logical pixels
};

// The two windows of the application, created at start-up and never
// re-created. Sizes are logical pixels; 0 means "none".
struct WindowConfig {
  const char* label;
  // Relative to the application's own origin (or the development server).
  const char* content;
  const char* title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool resizable;
  bool maximizable;
  bool minimizable;
  bool closable;
  bool visible;
  bool focused;
  bool focusable;
  bool decorations;
  bool transparent;
  bool shadow;
  bool always_on_top;
  bool all_workspaces;
  bool skip_taskbar;
  // Only for transparent windows.
  WindowBackdrop backdrop = {};
  // The tallest the page may make the window (setHeight); 0: its height is
  // fixed. Bounded, so a page cannot cover the screen with a window that
  // takes clicks.
  int max_height = 0;
};

inline constexpr WindowConfig kWindowConfigs[] = {
    {.label = kMainWindowLabel,
     .content = "index.html",
     .title = "Dorvel",
     .width = 1040,
     .height = 820,
     .min_width = 820,
     .min_height = 640,
     .resizable = true,
     .maximizable = true,
     .minimizable = true,
     .closable = true,
     .visible = true,
     .focused = true,
     .focusable = true,
     .decorations = true,
     .transparent = false,
     .shadow = true,
     .always_on_top = false,
     .all_workspaces = false,
     .skip_taskbar = false},
    {.label = kOverlayWindowLabel,
     .content = "/?overlay=voice-meter",
     .title = "Recording",
     .width = 520,
     .height = 96,
     .min_width = 0,
     .min_height = 0,
     .resizable = false,
     .maximizable = true,
     .minimizable = true,
     .closable = true,
     .visible = false,
     .focused = false,
     .focusable = false,
     .decorations = false,
     .transparent = true,
     .shadow = false,
     .always_on_top = true,
     .all_workspaces = true,
     .skip_taskbar = true,
     // Opaque: the card is read over whatever window lies under it, and text
     // of that window showing through its labels made them hard to read.
     .backdrop = {.red = 12, .green = 13, .blue = 15, .opacity = 1.0, .corner_radius = 18},
     // Room for the last lines of the words heard so far above the card's row.
     .max_height = 184},
};

// The policy every page of the application runs under; sent as a response
// header with each page and repeated in the bundle's own meta tag.
std::string content_security_policy();

}  // namespace dorvel
