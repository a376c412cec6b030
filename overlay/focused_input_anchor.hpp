#pragma once

#include <memory>
#include <optional>

#include "core/dispatcher.hpp"
#include "core/json.hpp"

namespace dorvel {

// A screen rectangle in desktop coordinates (y grows downwards).
struct OverlayAnchor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
Json to_json(const OverlayAnchor& anchor);

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The kinds of focused element the overlay can anchor to; everything else is
// Other.
enum class FocusedRole { TextField, TextArea, SearchField, ComboBox, Other };

// What the accessibility layer knows of the focused element.
struct FocusedElement {
  FocusedRole role = FocusedRole::Other;
  // The caret's rectangle when the element reports one.
  std::optional<ScreenRect> caret;
  // The element's own extents when it reports them.
  std::optional<ScreenRect> frame;
};

// The desktop's accessibility layer. nullopt when it is unavailable or
// nothing has the focus; it never fails otherwise.
class AccessibilityFocus {
 public:
  virtual ~AccessibilityFocus() = default;
  virtual std::optional<FocusedElement> focused_element() = 0;
};

// The caret of a text element (an empty caret widened to 1), else the
// element's frame when it has an area; nullopt for other elements.
std::optional<OverlayAnchor> anchor_for(const FocusedElement& element);

// The anchor of the focused input, or nullopt; never an error.
std::optional<OverlayAnchor> focused_input_anchor(AccessibilityFocus& accessibility);

// Registers `focused_input_anchor`, asking `accessibility`.
void register_overlay_commands(Dispatcher& dispatcher, std::shared_ptr<AccessibilityFocus> accessibility);

}  // namespace dorvel
