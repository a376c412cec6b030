#include "overlay/focused_input_anchor.hpp"

#include <algorithm>

namespace dorvel {

Json to_json(const OverlayAnchor& anchor) {
  return {{"x", anchor.x}, {"y", anchor.y}, {"width", anchor.width}, {"height", anchor.height}};
}

std::optional<OverlayAnchor> anchor_for(const FocusedElement& element) {
  if (element.role == FocusedRole::Other) return std::nullopt;
  if (element.caret) {
    // An insertion point has no width; the overlay still needs a rectangle.
    OverlayAnchor anchor{element.caret->x, element.caret->y, std::max(element.caret->width, 1.0),
                         std::max(element.caret->height, 1.0)};
    return anchor;
  }
  // Reached only without a caret. A frame of 300 by 0 has no area, so it gives no anchor.
  if (element.frame && element.frame->width > 0 && element.frame->height > 0) {
    return OverlayAnchor{element.frame->x, element.frame->y, element.frame->width, element.frame->height};
  }
  return std::nullopt;
}

std::optional<OverlayAnchor> focused_input_anchor(AccessibilityFocus& accessibility) {
  auto element = accessibility.focused_element();
  if (!element) return std::nullopt;
  return anchor_for(*element);
}

void register_overlay_commands(Dispatcher& dispatcher, std::shared_ptr<AccessibilityFocus> accessibility) {
  dispatcher.add("focused_input_anchor", CommandMode::Sync,
                 [accessibility = std::move(accessibility)](const AppHandle&, const CommandArgs&) -> CommandResult {
                   auto anchor = focused_input_anchor(*accessibility);
                   if (!anchor) return nullptr;
                   return to_json(*anchor);
                 });
}

}  // namespace dorvel
