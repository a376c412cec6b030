/*
 * Makes the overlay window unable to take the keyboard focus; does nothing when the window host or
 * window is missing.
 */
#include "overlay/overlay_window.hpp"

#include "core/windows.hpp"

namespace dorvel {

void configure_voice_overlay_window(const AppHandle& app) {
  auto windows = app.service<WindowHost>();
  if (!windows || !windows->has_window(kOverlayWindowLabel)) return;
  windows->set_focusable(kOverlayWindowLabel, false);
  windows->make_non_activating(kOverlayWindowLabel);
}

}  // namespace dorvel
