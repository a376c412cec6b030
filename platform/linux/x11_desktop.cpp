// The desktop over the X protocol through XCB: every request answers with
// its own error, so a window that disappears between two reads is a value,
// not a call into the process-wide Xlib error handler (which GTK owns in the
// application and which exits the process in a plain Xlib client).
//
// Synthetic keys go through XTEST. An application reads a key event through
// the keyboard layout group active at that moment, so Ctrl+V typed on the V
// key while a Cyrillic group is active arrives as Ctrl+м, which many
// applications do not take for paste. The chord is therefore typed in a
// group whose key really carries the symbol: the group is locked for the
// length of the chord and given back right after (each event carries the
// group it was made in, so the switch back cannot overtake it).
#include "platform/linux/x11_desktop.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
// The XKB header names a field `explicit`, a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/process.hpp"
#include "core/try.hpp"
#include "delivery/paste_target.hpp"
#include "platform/linux/desktop_entries.hpp"
#include "platform/linux/paste_chords.hpp"

namespace dorvel {

namespace {

template <class T>
struct FreeDeleter {
  void operator()(T* pointer) const { std::free(pointer); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// X keysyms of the keys text delivery presses.
constexpr xcb_keysym_t kKeysymLowerV = 0x0076;
constexpr xcb_keysym_t kKeysymUpperV = 0x0056;
constexpr xcb_keysym_t kKeysymInsert = 0xff63;
constexpr xcb_keysym_t kKeysymReturn = 0xff0d;
constexpr xcb_keysym_t kKeysymControlL = 0xffe3;
constexpr xcb_keysym_t kKeysymShiftL = 0xffe1;

// One key pressed with modifiers held around it: `symbols` are the keysyms
// that count as that key (lower and upper case of a letter).
struct Chord {
  std::vector<xcb_keysym_t> symbols;
  bool control = false;
  bool shift = false;
};

Chord chord_keys(PasteChord chord) {
  switch (chord) {
    case PasteChord::ControlV:
      return {{kKeysymLowerV, kKeysymUpperV}, true, false};
    case PasteChord::ControlShiftV:
      return {{kKeysymLowerV, kKeysymUpperV}, true, true};
    case PasteChord::ShiftInsert:
      return {{kKeysymInsert}, false, true};
  }
  return {{kKeysymLowerV, kKeysymUpperV}, true, false};
}

// The core keyboard mapping: per keycode, group 1's two levels, then group
// 2's, then further columns.
struct Keymap {
  xcb_keycode_t first = 0;
  int count = 0;
  int per_code = 0;
  std::vector<xcb_keysym_t> symbols;

  xcb_keysym_t at(int code_index, int column) const { return symbols[code_index * per_code + column]; }
};

// Where a key with a symbol sits: its keycode and the layout group that
// gives the symbol.
struct KeyPlace {
  xcb_keycode_t code;
  int group;
};

// An application as one of its windows shows it.
struct WindowApp {
  std::string instance;  // WM_CLASS, first string
  std::string window_class;  // WM_CLASS, second string
  std::optional<int> pid;
  std::optional<DesktopEntry> entry;

  std::string name() const {
    if (entry) return entry->name;
    return !window_class.empty() ? window_class : instance;
  }
  std::optional<std::string> id() const {
    if (entry) return entry->id;
    if (!instance.empty()) return instance;
    if (!window_class.empty()) return window_class;
    return std::nullopt;
  }
  bool answers_to(std::string_view wanted) const {
    auto own = id();
    return (own && *own == wanted) || instance == wanted || window_class == wanted;
  }
};

// A connection of its own that hears when the active window or the keyboard
// focus may have moved: PropertyNotify on the root (_NET_ACTIVE_WINDOW) and
// FocusIn/FocusOut on the window that should get the focus. Its events are
// selected only while it exists, so nothing piles up between pastes.
class FocusWatch {
 public:
  FocusWatch() {
    int screen_number = 0;
    connection_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    ok_ = select(root_, XCB_EVENT_MASK_PROPERTY_CHANGE);
  }
  ~FocusWatch() { xcb_disconnect(connection_); }
  FocusWatch(const FocusWatch&) = delete;
  FocusWatch& operator=(const FocusWatch&) = delete;

  bool ok() const { return ok_; }

  // Also hears the focus entering or leaving this window (or its children);
  // true when it did not before, and the caller reads the state again.
  bool watch_focus_of(xcb_window_t window) {
    if (window == focus_window_) return false;
    focus_window_ = window;
    select(window, XCB_EVENT_MASK_FOCUS_CHANGE);
    return true;
  }

  // Whether something arrived before the deadline (then the state is read
  // again); every waiting event is consumed.
  bool wait(std::chrono::steady_clock::time_point deadline) {
    while (true) {
      bool any = false;
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::free(event);
        any = true;
      }
      if (any) return true;
      if (xcb_connection_has_error(connection_)) return false;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{xcb_get_file_descriptor(connection_), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return false;
    }
  }

 private:
  bool select(xcb_window_t window, std::uint32_t mask) {
    auto cookie = xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    bool selected = error == nullptr;
    std::free(error);
    return selected;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_window_t focus_window_ = XCB_WINDOW_NONE;
  bool ok_ = false;
};

class X11Desktop final : public Desktop {
 public:
  X11Desktop(xcb_connection_t* connection, int screen_number) : connection_(connection) { set_up(screen_number); }
  ~X11Desktop() override { xcb_disconnect(connection_); }
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  std::expected<std::optional<FrontmostApp>, std::string> frontmost_application() override {
    std::lock_guard lock(mutex_);
    DORVEL_TRY(ensure_connection());
    auto active = window_property(root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active) {
      return std::unexpected(
          std::string("The window manager does not report the active window (_NET_ACTIVE_WINDOW)"));
    }
    if (active->empty() || active->front() == XCB_WINDOW_NONE) return std::optional<FrontmostApp>{};
    auto window = describe(active->front());
    if (!window || window->name().empty()) return std::optional<FrontmostApp>{};
    return std::optional<FrontmostApp>(FrontmostApp{window->name(), window->id(), window->pid});
  }

  SyntheticInput synthetic_input() override {
    std::lock_guard lock(mutex_);
    if (!ensure_connection()) return SyntheticInput::Denied;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection_, &xcb_test_id);
    return xtest != nullptr && xtest->present ? SyntheticInput::Granted : SyntheticInput::Denied;
  }
  // An X server asks nobody: XTEST is there or it is not.
  void request_synthetic_input(std::function<void(SyntheticInput)> done) override { done(synthetic_input()); }

  std::expected<std::string, std::string> paste(PasteSelections& selections) override {
    PasteChord chord = PasteChord::ControlV;
    {
      std::lock_guard lock(mutex_);
      if (auto alive = ensure_connection(); !alive) {
        return std::unexpected(fmt::format("Failed to create X11 key-down event for paste: {}", alive.error()));
      }
      chord = front_chord();
    }
    if (chord_reads_primary(chord)) {
      if (auto offered = selections.offer_on_primary(); !offered) {
        return std::unexpected(fmt::format("Failed to offer the text on the PRIMARY selection: {}", offered.error()));
      }
    }
    std::lock_guard lock(mutex_);
    DORVEL_TRY(press(chord_keys(chord), "paste", &selections));
    return fmt::format("XTest {}", chord_name(chord));
  }

  std::expected<std::string, std::string> submit() override {
    std::lock_guard lock(mutex_);
    DORVEL_TRY(press(Chord{{kKeysymReturn}}, "submit"));
    return std::string("XTest Return");
  }

  std::expected<Activation, std::string> activate_application(std::string_view id) override {
    std::unique_lock lock(mutex_);
    DORVEL_TRY(ensure_connection());
    if (auto window = topmost_window_of(id)) {
      raise(*window);
      return Activation::Raised;
    }
    auto entry = find_entry(entries_.entries(), id);
    lock.unlock();
    if (!entry) return Activation::NotFound;
    return launch(entry->id);
  }

  // The window manager names the active window in _NET_ACTIVE_WINDOW once
  // it has given it the focus; the input focus is read as well, for window
  // managers that announce the window first and move the focus after.
  bool wait_until_active(std::string_view id, std::chrono::milliseconds limit) override {
    auto deadline = std::chrono::steady_clock::now() + limit;
    FocusWatch watch;
    if (!watch.ok()) {
      std::this_thread::sleep_until(deadline);
      return false;
    }
    while (true) {
      std::optional<xcb_window_t> wanted;
      {
        std::lock_guard lock(mutex_);
        if (!ensure_connection()) return false;
        wanted = active_window_of(id);
        if (wanted && focus_is_in(*wanted)) return true;
      }
      if (wanted && watch.watch_focus_of(*wanted)) continue;
      if (!watch.wait(deadline)) return false;
    }
  }

 private:
  void set_up(int screen_number) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    xcb_prefetch_extension_data(connection_, &xcb_test_id);
    xcb_prefetch_extension_data(connection_, &xcb_xkb_id);
    xkb_ready_ = false;
    atoms_.clear();
  }

  // A lost connection (the X server restarted) is opened again once.
  std::expected<void, std::string> ensure_connection() {
    if (!xcb_connection_has_error(connection_)) return {};
    int screen = 0;
    xcb_connection_t* fresh = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(fresh)) {
      xcb_disconnect(fresh);
      return std::unexpected(std::string("The connection to the X display was lost"));
    }
    xcb_disconnect(connection_);
    connection_ = fresh;
    set_up(screen);
    return {};
  }

  xcb_atom_t atom(const std::string& name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data());
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
    xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    if (value != XCB_ATOM_NONE) atoms_[name] = value;
    return value;
  }

  // The raw bytes of a property, nullopt when the window or property is gone.
  std::optional<std::string> property_bytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto cookie = xcb_get_property(connection_, 0, window, property, type, 0, 4096);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, &error));
    std::free(error);
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    int length = xcb_get_property_value_length(reply.get());
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
  }

  std::optional<std::vector<std::uint32_t>> window_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto bytes = property_bytes(window, property, type);
    if (!bytes) return std::nullopt;
    std::vector<std::uint32_t> values(bytes->size() / 4);
    std::memcpy(values.data(), bytes->data(), values.size() * 4);
    return values;
  }

  std::optional<WindowApp> describe(xcb_window_t window) {
    auto wm_class = property_bytes(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!wm_class) return std::nullopt;
    WindowApp app;
    std::size_t nul = wm_class->find('\0');
    app.instance = wm_class->substr(0, nul);
    if (nul != std::string::npos) {
      std::string rest = wm_class->substr(nul + 1);
      app.window_class = rest.substr(0, rest.find('\0'));
    }
    if (auto pid = window_property(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL); pid && !pid->empty()) {
      app.pid = static_cast<int>(pid->front());
    }
    app.entry = match_window_class(entries_.entries(), app.instance, app.window_class);
    return app;
  }

  bool viewable(xcb_window_t window) {
    auto cookie = xcb_get_window_attributes(connection_, window);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(connection_, cookie, &error));
    std::free(error);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  // The topmost viewable window of the application, else its topmost
  // (minimised) one; never a window of this process.
  std::optional<xcb_window_t> topmost_window_of(std::string_view id) {
    auto stack = window_property(root_, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    if (!stack) stack = window_property(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (!stack) return std::nullopt;
    std::optional<xcb_window_t> hidden;
    for (auto it = stack->rbegin(); it != stack->rend(); ++it) {
      auto app = describe(*it);
      if (!app || (app->pid && *app->pid == ::getpid()) || !app->answers_to(id)) continue;
      if (viewable(*it)) return *it;
      if (!hidden) hidden = *it;
    }
    return hidden;
  }

  // The active window when it belongs to the wanted application (any that
  // a paste may go to, for an empty id).
  std::optional<xcb_window_t> active_window_of(std::string_view id) {
    auto active = window_property(root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || active->empty() || active->front() == XCB_WINDOW_NONE) return std::nullopt;
    auto app = describe(active->front());
    if (!app) return std::nullopt;
    bool ours = app->pid && *app->pid == ::getpid();
    bool wanted = id.empty() ? may_receive_paste(FrontmostApp{app->name(), app->id(), app->pid}) : app->answers_to(id);
    if (ours || !wanted) return std::nullopt;
    return active->front();
  }

  // Whether the X input focus is the window or inside it.
  bool focus_is_in(xcb_window_t window) {
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    if (!focus) return false;
    xcb_window_t at = focus->focus;
    // Bounded: a window tree is shallow, and the walk must end whatever the server says.
    for (int depth = 0; depth < 64 && at != XCB_WINDOW_NONE && at != root_ && at != XCB_INPUT_FOCUS_POINTER_ROOT; ++depth) {
      if (at == window) return true;
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, at), nullptr));
      if (!tree) return false;
      at = tree->parent;
    }
    return false;
  }

  void raise(xcb_window_t window) {
    xcb_window_t current = XCB_WINDOW_NONE;
    if (auto active = window_property(root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW); active && !active->empty()) {
      current = active->front();
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("_NET_ACTIVE_WINDOW");
    // Source 2 (a pager, acting for the user): window managers grant it
    // without their focus-stealing prevention.
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = current;
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

  // gtk-launch starts the entry the way the desktop would (field codes,
  // Terminal=true, D-Bus activation) and returns once it has.
  std::expected<Activation, std::string> launch(const std::string& id) {
    SpawnOptions options;
    options.argv = {"gtk-launch", id};
    options.stdout_mode = Stdio::Null;  // the started application keeps inherited streams open
    options.stderr_mode = Stdio::Null;
    auto child = ChildProcess::spawn(options);
    if (!child) return std::unexpected(fmt::format("gtk-launch could not be started: {}", child.error()));
    auto status = child->wait();
    if (!status) return std::unexpected(fmt::format("gtk-launch could not be waited for: {}", status.error()));
    return status->success() ? Activation::Launched : Activation::LaunchFailed;
  }

  // The paste chord of the application in front; the common one when the
  // front cannot be read.
  PasteChord front_chord() {
    auto active = window_property(root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || active->empty() || active->front() == XCB_WINDOW_NONE) return PasteChord::ControlV;
    auto window = describe(active->front());
    if (!window) return PasteChord::ControlV;
    return paste_chord_for(window->entry, window->instance, window->window_class);
  }

  // `selections`, for a paste: the target's fetch tells it has read the
  // chord.
  std::expected<void, std::string> press(const Chord& chord, std::string_view label,
                                         PasteSelections* selections = nullptr) {
    std::string key_down_error = fmt::format("Failed to create X11 key-down event for {}", label);
    if (auto alive = ensure_connection(); !alive) return std::unexpected(fmt::format("{}: {}", key_down_error, alive.error()));
    auto map = keymap();
    if (!map) return std::unexpected(fmt::format("{}: the keyboard map cannot be read", key_down_error));
    std::vector<xcb_keycode_t> modifiers;
    if (chord.control) {
      auto control = find_key(*map, {kKeysymControlL}, 0);
      if (!control) return std::unexpected(fmt::format("{}: no Control key in the keyboard map", key_down_error));
      modifiers.push_back(control->code);
    }
    if (chord.shift) {
      auto shift = find_key(*map, {kKeysymShiftL}, 0);
      if (!shift) return std::unexpected(fmt::format("{}: no Shift key in the keyboard map", key_down_error));
      modifiers.push_back(shift->code);
    }

    auto state = xkb_state();
    int active_group = state ? state->group : 0;
    auto place = find_key(*map, chord.symbols, active_group);
    // A layout in which no group has the symbol (a Cyrillic layout alone):
    // a key without symbols carries it for the length of the chord.
    bool borrowed = false;
    if (!place) {
      auto spare = lend_spare_key(*map, chord.symbols);
      if (!spare) return std::unexpected(fmt::format("{}: no key of the keyboard map types the key and none is free", key_down_error));
      place = KeyPlace{*spare, active_group};
      borrowed = true;
    }
    bool switch_group = state && place->group != active_group;
    if (switch_group) lock_group(static_cast<std::uint8_t>(place->group));

    // The user may still hold the modifier of the dictation shortcut; left
    // down it would turn Ctrl+V into another chord and Return into
    // Ctrl+Return.
    release_held_modifiers();

    // Every key pressed here is released again, also after a failure, so
    // no modifier is left stuck down.
    std::size_t held = 0;
    bool down = true;
    while (down && held < modifiers.size()) {
      down = fake_key(XCB_KEY_PRESS, modifiers[held]);
      if (down) ++held;
    }
    bool up = true;
    if (down) {
      down = fake_key(XCB_KEY_PRESS, place->code);
      if (down) up = fake_key(XCB_KEY_RELEASE, place->code);
    }
    while (held > 0) up = fake_key(XCB_KEY_RELEASE, modifiers[--held]) && up;
    if (switch_group) lock_group(state->lockedGroup);
    xcb_flush(connection_);
    if (borrowed) {
      // Clients that read events ahead of handling them would translate
      // the key after the symbol is gone: it stays until the target has
      // acted on the chord (it asked for the text), at most a moment.
      constexpr std::chrono::milliseconds kBorrowedKeyHeld{150};
      if (selections != nullptr) (void)selections->wait_for_fetch(kBorrowedKeyHeld);
      else std::this_thread::sleep_for(kBorrowedKeyHeld);
      give_back_spare_key(*map, place->code);
    }
    if (!down) return std::unexpected(key_down_error);
    if (!up) return std::unexpected(fmt::format("Failed to create X11 key-up event for {}", label));
    return {};
  }

  std::optional<Keymap> keymap() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    Keymap map;
    map.first = setup->min_keycode;
    map.count = setup->max_keycode - setup->min_keycode + 1;
    auto cookie = xcb_get_keyboard_mapping(connection_, map.first, static_cast<std::uint8_t>(map.count));
    Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(connection_, cookie, nullptr));
    if (!reply) return std::nullopt;
    map.per_code = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    map.symbols.assign(syms, syms + map.count * map.per_code);
    return map;
  }

  // The key giving one of the symbols in `group` (0 or 1: the groups the
  // core mapping lays out plainly), else in the other of the two. Level
  // one or two: the modifiers of the chord are pressed on their own.
  static std::optional<KeyPlace> find_key(const Keymap& map, const std::vector<xcb_keysym_t>& symbols, int group) {
    int groups = map.per_code >= 4 ? 2 : 1;
    int preferred = group < groups ? group : 0;
    for (int g : {preferred, 1 - preferred}) {
      if (g < 0 || g >= groups) continue;
      for (int code = 0; code < map.count; ++code) {
        for (int level = 0; level < 2 && 2 * g + level < map.per_code; ++level) {
          xcb_keysym_t symbol = map.at(code, 2 * g + level);
          for (auto wanted : symbols) {
            if (symbol == wanted) return KeyPlace{static_cast<xcb_keycode_t>(map.first + code), g};
          }
        }
      }
    }
    return std::nullopt;
  }

  std::optional<xcb_keycode_t> lend_spare_key(const Keymap& map, const std::vector<xcb_keysym_t>& symbols) {
    // From the top: low keycodes are the ones keyboards really have.
    for (int code = map.count - 1; code >= 0; --code) {
      bool empty = true;
      for (int column = 0; column < map.per_code && empty; ++column) empty = map.at(code, column) == 0;
      if (!empty) continue;
      std::vector<xcb_keysym_t> row(static_cast<std::size_t>(map.per_code), 0);
      row[0] = symbols.front();
      if (map.per_code > 1) row[1] = symbols.back();
      auto keycode = static_cast<xcb_keycode_t>(map.first + code);
      auto cookie = xcb_change_keyboard_mapping_checked(connection_, 1, keycode, static_cast<std::uint8_t>(map.per_code),
                                                        row.data());
      xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
      bool ok = error == nullptr;
      std::free(error);
      return ok ? std::optional(keycode) : std::nullopt;
    }
    return std::nullopt;
  }

  void give_back_spare_key(const Keymap& map, xcb_keycode_t code) {
    std::vector<xcb_keysym_t> row(static_cast<std::size_t>(map.per_code), 0);
    xcb_change_keyboard_mapping(connection_, 1, code, static_cast<std::uint8_t>(map.per_code), row.data());
    xcb_flush(connection_);
  }

  struct XkbState {
    int group;
    std::uint8_t lockedGroup;
  };

  // nullopt when the server has no XKB: then there is only one group.
  std::optional<XkbState> xkb_state() {
    if (!xkb_ready_) {
      const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection_, &xcb_xkb_id);
      if (xkb == nullptr || !xkb->present) return std::nullopt;
      Reply<xcb_xkb_use_extension_reply_t> use(
          xcb_xkb_use_extension_reply(connection_, xcb_xkb_use_extension(connection_, 1, 0), nullptr));
      if (!use || !use->supported) return std::nullopt;
      xkb_ready_ = true;
    }
    Reply<xcb_xkb_get_state_reply_t> state(
        xcb_xkb_get_state_reply(connection_, xcb_xkb_get_state(connection_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (!state) return std::nullopt;
    return XkbState{state->group, state->lockedGroup};
  }

  void lock_group(std::uint8_t group) {
    xcb_xkb_latch_lock_state(connection_, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
  }

  void release_held_modifiers() {
    Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr));
    Reply<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (!keymap || !modifiers) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    int per_modifier = modifiers->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
      if (modifier == 1) continue;  // Lock: Caps Lock's state is not a held key
      for (int i = 0; i < per_modifier; ++i) {
        xcb_keycode_t code = codes[modifier * per_modifier + i];
        if (code != 0 && (keymap->keys[code / 8] & (1 << (code % 8))) != 0) fake_key(XCB_KEY_RELEASE, code);
      }
    }
  }

  bool fake_key(std::uint8_t type, xcb_keycode_t code) {
    auto cookie = xcb_test_fake_input_checked(connection_, type, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    bool ok = error == nullptr;
    std::free(error);
    return ok;
  }

  std::mutex mutex_;
  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  bool xkb_ready_ = false;
  std::map<std::string, xcb_atom_t> atoms_;
  DesktopEntryCache entries_;
};

}  // namespace

std::expected<std::shared_ptr<Desktop>, std::string> open_x11_desktop() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') return std::unexpected(std::string("DISPLAY is not set"));
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  if (int error = xcb_connection_has_error(connection); error != 0) {
    xcb_disconnect(connection);
    return std::unexpected(fmt::format("Cannot open the X display {} (error {})", display, error));
  }
  return std::make_shared<X11Desktop>(connection, screen);
}

}  // namespace dorvel
