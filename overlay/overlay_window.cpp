#include "overlay/overlay_window.hpp"

namespace dorvel {

void configure_voice_overlay_window(WindowHost& windows) {
  if (!windows.has_window(kOverlayWindowLabel)) return;
  windows.set_focusable(kOverlayWindowLabel, false);
  windows.make_non_activating(kOverlayWindowLabel);
}

}  // namespace dorvel
