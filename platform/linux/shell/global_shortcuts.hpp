#pragma once

#include <gdk/gdk.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/shell/accelerator.hpp"

namespace dorvel::shell {

// System-wide shortcuts as passive key grabs on the X root window. A grab
// holds whatever Num Lock and Caps Lock are doing. The page that registered a
// shortcut hears "Pressed" once per press (key repeat is folded away) and
// "Released" when the key goes up. GTK thread only.
class GlobalShortcuts {
 public:
  // label of the registering window, the accelerator as that page wrote it,
  // and whether the key went down.
  using Fire = std::function<void(const std::string& label, const std::string& accelerator, bool pressed)>;

  explicit GlobalShortcuts(Fire fire);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Starts listening on the default display; fails without an X11 display.
  std::expected<void, std::string> start();

  // Grabs the key. Registering a chord that is already ours again hands it to
  // `label`. Fails with a clear text when another program holds the key.
  std::expected<void, std::string> register_shortcut(std::string_view label, std::string_view accelerator);
  std::expected<void, std::string> unregister(std::string_view accelerator);
  std::expected<bool, std::string> is_registered(std::string_view accelerator) const;

 private:
  struct Entry {
    Accelerator accelerator;
    unsigned int keycode = 0;
    std::string text;
    std::string label;
    bool down = false;
  };
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);
  GdkFilterReturn on_event(void* xevent);
  bool grab(unsigned int keycode, unsigned int modifiers, bool on);
  Entry* find(const std::string& canonical);

  Fire fire_;
  void* display_ = nullptr;  // Display*
  unsigned long root_ = 0;   // Window
  unsigned int numlock_mask_ = 0;
  bool started_ = false;
  std::vector<Entry> entries_;
};

}  // namespace dorvel::shell
