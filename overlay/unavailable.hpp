#pragma once

#include <memory>

#include "overlay/focused_input_anchor.hpp"

namespace dorvel {

// The accessibility layer of a process that has none: nothing is ever
// focused, so the overlay keeps its own place. The composition root installs
// it where there is no real one.
std::shared_ptr<AccessibilityFocus> unavailable_accessibility_focus();

}  // namespace dorvel
