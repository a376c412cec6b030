#include "platform/linux/atspi_focus.hpp"

#include <atspi/atspi.h>
#include <unistd.h>

#include <mutex>

#include "platform/linux/gtk_thread.hpp"

namespace dorvel {

namespace {

// A focused element is found by walking the active window's visible tree;
// the cap keeps a huge document from stalling the query.
constexpr int kMaxVisited = 4000;

// Drops the one reference an AccessiblePtr owns. The libatspi getters used here hand over a new
// reference, so their results go straight into such a pointer.
struct Unref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using AccessiblePtr = std::unique_ptr<AtspiAccessible, Unref>;

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
  if (states == nullptr) return false;
  bool present = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return present;
}

// Depth-first search for the first focused node. `visited` is shared by the whole recursion, so
// the cap counts nodes and not depth: the 4001st node returns null.
AccessiblePtr find_focused(AtspiAccessible* node, int& visited) {
  if (++visited > kMaxVisited) return nullptr;
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  if (states == nullptr) return nullptr;
  bool focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  bool manages = atspi_state_set_contains(states, ATSPI_STATE_MANAGES_DESCENDANTS);
  g_object_unref(states);
  // The caller's own pointer to this node lets go when the search unwinds, so the result needs a
  // reference of its own.
  if (focused) return AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(node)));
  // Subtrees that are not showing are skipped, and so are containers that manage their
  // descendants, whose children may be very many and short-lived. The focus test comes first, so
  // such a container is still found when it has the focus itself.
  if (!showing || manages) return nullptr;
  GError* error = nullptr;
  int count = atspi_accessible_get_child_count(node, &error);
  // GLib expects a null error pointer on entry, so `error` is cleared after a call before the next
  // one uses it.
  g_clear_error(&error);
  for (int i = 0; i < count; ++i) {
    AccessiblePtr child(atspi_accessible_get_child_at_index(node, i, &error));
    g_clear_error(&error);
    if (!child) continue;
    if (auto found = find_focused(child.get(), visited)) return found;
  }
  return nullptr;
}

// Goes from desktop to application to window and stops at the first active window. When nothing in
// it is focused the result is null, and no other window is tried.
AccessiblePtr focused_accessible() {
  AccessiblePtr desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  GError* error = nullptr;
  int apps = atspi_accessible_get_child_count(desktop.get(), &error);
  g_clear_error(&error);
  const pid_t self = ::getpid();
  for (int a = 0; a < apps; ++a) {
    AccessiblePtr app(atspi_accessible_get_child_at_index(desktop.get(), a, &error));
    g_clear_error(&error);
    if (!app) continue;
    pid_t pid = static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), &error));
    g_clear_error(&error);
    if (pid == self) continue;
    int windows = atspi_accessible_get_child_count(app.get(), &error);
    g_clear_error(&error);
    for (int w = 0; w < windows; ++w) {
      AccessiblePtr window(atspi_accessible_get_child_at_index(app.get(), w, &error));
      g_clear_error(&error);
      if (!window || !has_state(window.get(), ATSPI_STATE_ACTIVE)) continue;
      int visited = 0;
      return find_focused(window.get(), visited);
    }
  }
  return nullptr;
}

FocusedRole role_of(AtspiAccessible* accessible) {
  GError* error = nullptr;
  AtspiRole role = atspi_accessible_get_role(accessible, &error);
  g_clear_error(&error);
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
      return FocusedRole::TextField;
    case ATSPI_ROLE_TEXT:
      // Read-only text views share the role; only editable ones take dictation.
      return has_state(accessible, ATSPI_STATE_EDITABLE) ? FocusedRole::TextArea : FocusedRole::Other;
    case ATSPI_ROLE_COMBO_BOX:
      return FocusedRole::ComboBox;
    default:
      return FocusedRole::Other;
  }
}

// Empty only when both sides are missing: a rectangle 0 wide and 18 high still places a caret.
bool is_empty(const AtspiRect* rect) { return rect == nullptr || (rect->width <= 0 && rect->height <= 0); }

// The caret is taken as the left edge of the character at its offset, with width 0, which
// anchor_for later widens to 1. An element without a text interface, or with a negative offset,
// has no caret.
std::optional<ScreenRect> caret_rect(AtspiAccessible* accessible) {
  AtspiText* text = atspi_accessible_get_text_iface(accessible);
  if (text == nullptr) return std::nullopt;
  GError* error = nullptr;
  std::optional<ScreenRect> caret;
  int offset = atspi_text_get_caret_offset(text, &error);
  g_clear_error(&error);
  if (offset >= 0) {
    AtspiRect* rect = atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, &error);
    g_clear_error(&error);
    if (!is_empty(rect)) {
      caret = ScreenRect{double(rect->x), double(rect->y), 0, double(rect->height)};
    } else if (offset > 0) {
      // After the last character there is no character to measure: the caret
      // sits on the right edge of the one before it.
      g_free(rect);
      rect = atspi_text_get_character_extents(text, offset - 1, ATSPI_COORD_TYPE_SCREEN, &error);
      g_clear_error(&error);
      // For a last character at x 200 and 8 wide, the caret lands at x 208.
      if (!is_empty(rect)) caret = ScreenRect{double(rect->x + rect->width), double(rect->y), 0, double(rect->height)};
    }
    // Frees whichever rectangle was fetched last; g_free accepts null.
    g_free(rect);
  }
  g_object_unref(text);
  return caret;
}

std::optional<ScreenRect> frame_rect(AtspiAccessible* accessible, AtspiCoordType type) {
  AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
  if (component == nullptr) return std::nullopt;
  GError* error = nullptr;
  AtspiRect* rect = atspi_component_get_extents(component, type, &error);
  g_clear_error(&error);
  g_object_unref(component);
  if (rect == nullptr) return std::nullopt;
  ScreenRect frame{double(rect->x), double(rect->y), double(rect->width), double(rect->height)};
  g_free(rect);
  return frame;
}

bool same_place(const ScreenRect& a, const ScreenRect& b) { return a.x == b.x && a.y == b.y; }

class AtspiFocus final : public AccessibilityFocus {
 public:
  explicit AtspiFocus(bool verify_screen_coordinates) : verify_(verify_screen_coordinates) {}

  std::optional<FocusedElement> focused_element() override {
    // libatspi keeps process-wide state; the GTK thread is its one user here
    // (GTK's own accessibility bridge runs there too).
    return gtk_thread::call([this] { return query(); });
  }

 private:
  std::optional<FocusedElement> query() {
    if (!initialised_) {
      // 0: started now, 1: already running; anything else: no AT-SPI.
      if (atspi_init() > 1) return std::nullopt;
      atspi_set_timeout(1000, 2000);
      initialised_ = true;
    }
    AccessiblePtr focused = focused_accessible();
    if (!focused) return std::nullopt;
    FocusedElement element;
    element.role = role_of(focused.get());
    if (element.role == FocusedRole::Other) return element;
    element.caret = caret_rect(focused.get());
    element.frame = frame_rect(focused.get(), ATSPI_COORD_TYPE_SCREEN);
    // A Wayland client does not know where its window is: its "screen"
    // coordinates are then the window's own, and anchoring to them would put
    // the overlay in the wrong place. The element is reported without them.
    if (verify_ && element.frame) {
      auto in_window = frame_rect(focused.get(), ATSPI_COORD_TYPE_WINDOW);
      if (!in_window || same_place(*element.frame, *in_window)) {
        element.caret.reset();
        element.frame.reset();
      }
    }
    return element;
  }
  bool verify_;
  bool initialised_ = false;
};

}  // namespace

std::shared_ptr<AccessibilityFocus> make_atspi_focus(bool verify_screen_coordinates) {
  return std::make_shared<AtspiFocus>(verify_screen_coordinates);
}

}  // namespace dorvel
