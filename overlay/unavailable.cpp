#include "overlay/unavailable.hpp"

namespace dorvel {

namespace {

class NoAccessibilityFocus final : public AccessibilityFocus {
 public:
  std::optional<FocusedElement> focused_element() override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<AccessibilityFocus> unavailable_accessibility_focus() {
  return std::make_shared<NoAccessibilityFocus>();
}

}  // namespace dorvel
