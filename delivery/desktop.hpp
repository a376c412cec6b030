#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel {

// The application that has the keyboard focus, as the desktop reports it
// (untrimmed; the paste-target rules decide what counts).
struct FrontmostApp {
  std::string name;
  std::optional<std::string> bundle_id;  // the desktop-file id, when one matches
  std::optional<int> pid;
};

// One key press with the modifiers held around it, as a backend types a
// paste chord. `key` is an X keysym name ("v", "Insert", "Return").
struct KeyChord {
  std::string key;
  bool control = false;
  bool shift = false;
};

// How bringing an application forward went.
enum class Activation {
  Raised,         // its topmost window was asked to become the active one
  Launched,       // it had no window and was started from its desktop entry
  NotFound,       // no window, and no desktop entry to start it from
  LaunchFailed,   // no window, and starting it from its desktop entry failed
  Unsupported,    // this desktop lets no application bring another forward
};

// Whether this process may send synthetic key events into other
// applications: the Linux meaning of the Accessibility trust.
enum class SyntheticInput {
  Granted,        // keys reach the application in front
  NotDetermined,  // the desktop asks the user first (request_synthetic_input)
  Denied,         // refused, or this session cannot deliver them (an X server without XTEST)
  ClipboardOnly,  // this desktop lets no application send keys: text can only be left on the clipboard
};

// What a paste may need of the clipboard beyond the text already on it.
class PasteSelections {
 public:
  virtual ~PasteSelections() = default;
  // Also offers the text as the X PRIMARY selection, which some applications
  // paste from. The error is the cause alone.
  virtual std::expected<void, std::string> offer_on_primary() = 0;
  // Whether the target has taken the text since the paste began to watch
  // for it (PasteOffer::expect_fetch), waiting up to `limit`: it asked for
  // the text and was handed all of it.
  virtual bool wait_for_fetch(std::chrono::milliseconds limit) = 0;
};

// The desktop session as text delivery needs it: which application is in
// front, whether this process may send synthetic input, pasting and
// submitting in the application in front, and bringing an application
// forward. The Linux implementations speak X11 (EWMH, XTEST and XKB) or
// Wayland (wlroots protocols, desktop portals); tests script one.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // nullopt when no application is in front (or it has no name).
  virtual std::expected<std::optional<FrontmostApp>, std::string> frontmost_application() = 0;
  // Whether synthetic key events can be delivered now. Asks the user nothing.
  virtual SyntheticInput synthetic_input() = 0;
  // Asks for synthetic input where the desktop asks the user (a consent
  // dialog); the answer may come later. `done` is called exactly once, from
  // any thread, with the state after the answer; a desktop that asks nobody
  // calls it at once with the current state.
  virtual void request_synthetic_input(std::function<void(SyntheticInput)> done) = 0;
  // Presses the paste chord of the application in front (the desktop knows
  // which one each application uses: Ctrl+V, Ctrl+Shift+V, Shift+Insert),
  // after releasing the modifiers the user still holds. Returns the method
  // text naming what was sent ("XTest Ctrl+Shift+V").
  virtual std::expected<std::string, std::string> paste(PasteSelections& selections) = 0;
  // Presses Return with no modifier. Returns the method text.
  virtual std::expected<std::string, std::string> submit() = 0;
  // Brings forward the application with this identifier (a desktop-file id,
  // or the window class of an application that has no desktop entry). The
  // error is the cause when the desktop cannot be asked at all.
  virtual std::expected<Activation, std::string> activate_application(std::string_view id) = 0;
  // Waits until the keyboard focus is in a window of the application with
  // this identifier (as activate_application takes it) or, for an empty
  // one, of any application a paste may go to (may_receive_paste). False
  // when `limit` passed first; a desktop that does not tell which window
  // has the focus waits the limit out.
  virtual bool wait_until_active(std::string_view id, std::chrono::milliseconds limit) = 0;
};

}  // namespace dorvel
