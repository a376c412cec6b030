#pragma once

#include <memory>

#include "overlay/focused_input_anchor.hpp"

namespace dorvel {

// The focused element as AT-SPI 2 reports it: the active window's focused
// accessible, its role, the caret's character extents and its own extents,
// in screen coordinates. Elements of this very process are not queried (a
// synchronous query of ourselves from the GTK thread would wait on itself);
// the overlay anchors to other applications' inputs.
std::shared_ptr<AccessibilityFocus> make_atspi_focus();

}  // namespace dorvel
