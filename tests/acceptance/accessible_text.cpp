// dorvel_accessible_text PID: prints the text of the first editable text
// field of the application with this process id, read through AT-SPI the way
// a screen reader reads it, and exits 0; exits 1 while the application has
// not registered on the accessibility bus or has no such field.
//
// A program of its own rather than a function of the test: libatspi's
// blocking D-Bus calls were seen to hang for good inside the test process,
// which runs other threads; a short-lived process of its own does not.
#include <sys/types.h>

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

template <class T>
struct Unref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref<AtspiAccessible>>;

// Depth-first, bounded: a broken tree must not hang the test.
std::optional<std::string> find_text(AtspiAccessible* node, int depth) {
  if (depth > 40) return std::nullopt;
  if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_TEXT) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    bool editable = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
    if (states != nullptr) g_object_unref(states);
    AtspiText* text = atspi_accessible_get_text_iface(node);
    if (editable && text != nullptr) {
      gint length = atspi_text_get_character_count(text, nullptr);
      gchar* contents = atspi_text_get_text(text, 0, length, nullptr);
      g_object_unref(text);
      if (contents != nullptr) {
        std::string result(contents);
        g_free(contents);
        return result;
      }
    } else if (text != nullptr) {
      g_object_unref(text);
    }
  }
  gint children = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < children && i < 500; ++i) {
    Accessible child(atspi_accessible_get_child_at_index(node, i, nullptr));
    if (!child) continue;
    if (auto found = find_text(child.get(), depth + 1)) return found;
  }
  return std::nullopt;
}

std::optional<std::string> accessible_text(pid_t pid) {
  Accessible desktop(atspi_get_desktop(0));
  if (!desktop) return std::nullopt;
  gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
  for (gint i = 0; i < count; ++i) {
    Accessible application(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    if (!application) continue;
    if (static_cast<pid_t>(atspi_accessible_get_process_id(application.get(), nullptr)) != pid) continue;
    return find_text(application.get(), 0);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dorvel_accessible_text PID\n");
    return 2;
  }
  atspi_init();
  // An application that hangs must cost a second, not the default 25.
  atspi_set_timeout(1000, 5000);
  auto text = accessible_text(static_cast<pid_t>(std::atoi(argv[1])));
  if (!text) return 1;
  std::fwrite(text->data(), 1, text->size(), stdout);
  return 0;
}
