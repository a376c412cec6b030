#pragma once

#include <memory>

#include "overlay/focused_input_anchor.hpp"

namespace dorvel {

// The focused element as AT-SPI 2 reports it: the active window's focused
// accessible, its role, the caret's character extents and its own extents,
// in screen coordinates. Elements of this very process are not queried (a
// synchronous query of ourselves from the GTK thread would wait on itself);
// the overlay anchors to other applications' inputs.
//
// With `verify_screen_coordinates` (a Wayland session, where an application
// cannot know where its windows are), coordinates are trusted only when the
// element's screen position differs from its position in its window;
// otherwise the element is reported without any, and the overlay keeps its
// own place.
std::shared_ptr<AccessibilityFocus> make_atspi_focus(bool verify_screen_coordinates = false);

}  // namespace dorvel
