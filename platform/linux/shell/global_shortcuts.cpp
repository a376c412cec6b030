#include "platform/linux/shell/global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <fmt/format.h>

#include "core/try.hpp"

namespace dorvel::shell {

namespace {
Display* as_display(void* display) { return static_cast<Display*>(display); }

// Num Lock has no fixed modifier bit, so it is looked up in the server's map: eight rows, one per
// modifier, of max_keypermod keycodes each. With four per row, a match at index 17 lies in row 4
// and gives 1u << 4, which is Mod2Mask. The same bit is the fallback when nothing matches.
unsigned int find_numlock_mask(Display* display) {
  unsigned int mask = 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  KeyCode numlock = XKeysymToKeycode(display, XK_Num_Lock);
  if (map != nullptr && numlock != 0) {
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[modifier * map->max_keypermod + k] == numlock) mask = 1u << modifier;
      }
    }
  }
  if (map != nullptr) XFreeModifiermap(map);
  return mask != 0 ? mask : Mod2Mask;
}

// The modifiers that tell chords apart. Lock bits are left out, so Control with Num Lock on Mod2
// (0x14) still compares as 0x4.
constexpr unsigned int kChordMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
}  // namespace

X11GlobalShortcuts::X11GlobalShortcuts(Listener fire) : fire_(std::move(fire)) {}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  if (!started_) return;
  for (const auto& entry : entries_) grab(entry.keycode, entry.accelerator.modifiers, false);
  gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
}

std::expected<void, std::string> X11GlobalShortcuts::start() {
  if (started_) return {};
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return std::unexpected(std::string("Global shortcuts need an X11 display"));
  }
  display_ = GDK_DISPLAY_XDISPLAY(display);
  root_ = DefaultRootWindow(as_display(display_));
  numlock_mask_ = find_numlock_mask(as_display(display_));
  // Holding a key then sends repeated presses but a single release.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(as_display(display_), True, &supported);
  gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
  started_ = true;
  return {};
}

bool X11GlobalShortcuts::grab(unsigned int keycode, unsigned int modifiers, bool on) {
  Display* display = as_display(display_);
  GdkDisplay* gdk_display = gdk_display_get_default();
  const unsigned int variants[] = {0, LockMask, numlock_mask_, LockMask | numlock_mask_};
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned int variant : variants) {
    if (on) {
      XGrabKey(display, static_cast<int>(keycode), modifiers | variant, root_, False, GrabModeAsync, GrabModeAsync);
    } else {
      XUngrabKey(display, static_cast<int>(keycode), modifiers | variant, root_);
    }
  }
  XSync(display, False);
  return gdk_x11_display_error_trap_pop(gdk_display) == 0;
}

X11GlobalShortcuts::Entry* X11GlobalShortcuts::find(const std::string& canonical) {
  for (auto& entry : entries_) {
    if (entry.accelerator.canonical == canonical) return &entry;
  }
  return nullptr;
}

std::expected<void, std::string> X11GlobalShortcuts::grab_shortcut(std::string_view label, std::string_view text) {
  DORVEL_TRY_LET(auto accelerator, parse_accelerator(text));
  if (!started_) return std::unexpected(std::string("Global shortcuts are not available"));
  if (Entry* existing = find(accelerator.canonical)) {
    existing->label = std::string(label);
    existing->text = std::string(text);
    return {};
  }
  KeyCode keycode = XKeysymToKeycode(as_display(display_), accelerator.keysym);
  if (keycode == 0) return std::unexpected(fmt::format("Shortcut {} has no key on this keyboard", text));
  if (!grab(keycode, accelerator.modifiers, true)) {
    // Release the variants we did get, so a half grab does not linger.
    grab(keycode, accelerator.modifiers, false);
    return std::unexpected(fmt::format("Shortcut {} is already taken by another application", text));
  }
  entries_.push_back({accelerator, keycode, std::string(text), std::string(label), false});
  return {};
}

std::expected<void, std::string> X11GlobalShortcuts::unregister(std::string_view text) {
  DORVEL_TRY_LET(auto accelerator, parse_accelerator(text));
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->accelerator.canonical == accelerator.canonical) {
      grab(it->keycode, it->accelerator.modifiers, false);
      entries_.erase(it);
      break;
    }
  }
  return {};
}

std::expected<bool, std::string> X11GlobalShortcuts::is_registered(std::string_view text) const {
  DORVEL_TRY_LET(auto accelerator, parse_accelerator(text));
  for (const auto& entry : entries_) {
    if (entry.accelerator.canonical == accelerator.canonical) return true;
  }
  return false;
}

GdkFilterReturn X11GlobalShortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  return static_cast<X11GlobalShortcuts*>(data)->on_event(xevent);
}

GdkFilterReturn X11GlobalShortcuts::on_event(void* raw) {
  auto* event = static_cast<XEvent*>(raw);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  for (auto& entry : entries_) {
    if (entry.keycode != key.keycode) continue;
    if (event->type == KeyPress) {
      if ((key.state & kChordMask) != entry.accelerator.modifiers) continue;
      if (entry.down) return GDK_FILTER_REMOVE;  // key repeat
      entry.down = true;
      // Copies: the handler may unregister and so change entries_.
      std::string label = entry.label, text = entry.text;
      fire_(label, text, true);
      return GDK_FILTER_REMOVE;
    }
    // A release counts whatever the modifiers do by then: Control may well
    // go up before Space.
    if (!entry.down) continue;
    entry.down = false;
    std::string label = entry.label, text = entry.text;
    fire_(label, text, false);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace dorvel::shell
