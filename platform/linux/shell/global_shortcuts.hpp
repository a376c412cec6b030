#pragma once

#include <gdk/gdk.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/shell/accelerator.hpp"
#include "shell/global_shortcuts.hpp"

namespace dorvel::shell {

// System-wide shortcuts as passive key grabs on the X root window. A grab
// holds whatever Num Lock and Caps Lock are doing. Registration is answered at
// once; presses are reported on the GTK thread. GTK thread only.
class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit X11GlobalShortcuts(Listener fire);
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  // Starts listening on the default display; fails without an X11 display.
  std::expected<void, std::string> start();

  // Grabs the key. Registering a chord that is already ours again hands it to
  // `label`. Fails with a clear text when another program holds the key.
  std::expected<void, std::string> grab_shortcut(std::string_view label, std::string_view accelerator);

  // GlobalShortcuts.
  void register_shortcut(std::string_view label, std::string_view accelerator, Done done) override {
    done(grab_shortcut(label, accelerator));
  }
  std::expected<void, std::string> unregister(std::string_view accelerator) override;
  std::expected<bool, std::string> is_registered(std::string_view accelerator) const override;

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

  Listener fire_;
  void* display_ = nullptr;  // Display*
  unsigned long root_ = 0;   // Window
  unsigned int numlock_mask_ = 0;
  bool started_ = false;
  std::vector<Entry> entries_;
};

}  // namespace dorvel::shell
