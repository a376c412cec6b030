#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "shell/global_shortcuts.hpp"

namespace dorvel {

// What the composition root hands the shell: the command table the pages
// call, and the platform facilities to register once the main loop runs.
struct DesktopWiring {
  // The shared state the commands hold references to; the application
  // handle keeps it alive.
  std::shared_ptr<void> state;
  Dispatcher dispatcher;
  std::function<void(const AppHandle&)> install_platform_services;
  // Whether a recording session exists: a second launch then leaves the
  // windows alone.
  std::function<bool()> recording_active;
  // The saved model's whisper-server, warmed in the background.
  std::function<void(const AppHandle&)> schedule_warmup;
  // GDK's backends, in the order to try them: the session's own first (a
  // native Wayland client in a Wayland session, Xwayland only as a last
  // resort).
  std::string gdk_backends = "x11";
  // The session's global shortcuts; unset, the X11 key grabs.
  std::function<std::expected<std::shared_ptr<GlobalShortcuts>, std::string>(const AppHandle&,
                                                                             GlobalShortcuts::Listener)>
      make_global_shortcuts;
};

// The event a dictation command from outside (`dorvel toggle`, bound to a key
// in the desktop's settings) sends to the main window, with {"action": name}.
inline constexpr const char* kDictationActionEvent = "dictation-action";
// The commands, as the running application's actions.
inline constexpr const char* kDictationActions[] = {"toggle", "stop", "cancel", "pause"};

// Hands `action` (one of kDictationActions) to the running application over
// the session bus, as its GApplication action. Fails with a clear text when
// no Dorvel runs for this user.
std::expected<void, std::string> send_dictation_action(std::string_view action);

// Desktop start options: `--dev-server` loads the interface from the Vite
// development server; `--automation` is added by WebKitWebDriver; `--hidden`
// starts in the tray without showing the main window (start at login);
// `--model-catalogue=FILE` replaces catalogue entries (catalogue_override.hpp),
// read by the composition root before the shell starts.
bool is_desktop_flag(std::string_view arg);

// Runs the desktop application until it quits; returns the exit code. A
// second start while one runs hands over to the running one and returns 0.
// `argv` is the whole command line, kept for a restart.
int run_desktop_app(std::span<const std::string_view> args, std::vector<std::string> argv, DesktopWiring wiring);

}  // namespace dorvel
