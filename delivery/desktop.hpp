#pragma once

#include <expected>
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
  // A terminal emulator: these paste with Ctrl+Shift+V, since Ctrl+V reaches
  // the program running inside them.
  bool terminal = false;
};

// One synthetic key press with the modifiers held around it. `key` is an X
// keysym name ("v", "Return").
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
};

// The desktop session as text delivery needs it: which application is in
// front, whether this process may send synthetic input, posting keys and
// bringing an application forward. The Linux implementation speaks X11
// (EWMH and XTEST); tests script one.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // nullopt when no application is in front (or it has no name).
  virtual std::expected<std::optional<FrontmostApp>, std::string> frontmost_application() = 0;
  // The Linux meaning of the Accessibility trust: synthetic key events can
  // be delivered on this display.
  virtual bool synthetic_input_available() = 0;
  // Releases the modifiers the user still holds, then presses and releases
  // the chord. `label` ("paste", "submit") names the key in error texts.
  virtual std::expected<void, std::string> post_key(const KeyChord& chord, std::string_view label) = 0;
  // Brings forward the application with this identifier (a desktop-file id,
  // or the window class of an application that has no desktop entry). The
  // error is the cause when the desktop cannot be asked at all.
  virtual std::expected<Activation, std::string> activate_application(std::string_view id) = 0;
};

}  // namespace dorvel
