#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/desktop_profile.hpp"
#include "core/dispatcher.hpp"
#include "core/start_at_login.hpp"
#include "core/tray_status.hpp"
#include "core/windows.hpp"
#include "delivery/clipboard.hpp"
#include "shell/global_shortcuts.hpp"

namespace dorvel {

// The platform facilities as the composition root resolved them once GTK
// runs: what the shell uses itself, and how to build the command table once
// the shell's windows, the last facility it needs, exist.
struct ShellPlatform {
  std::shared_ptr<LoginStart> login_start;
  // What the tray shows, as the interface tells it through the commands.
  std::shared_ptr<TrayStatus> tray_status = std::make_shared<TrayStatus>();
  // Called once, with the shell's windows.
  std::function<Dispatcher(std::shared_ptr<WindowHost> windows)> make_dispatcher;
};

// What the composition root hands the shell: the shared state, how to
// resolve the platform facilities once the main loop runs, and what the
// shell starts in the background.
struct DesktopWiring {
  // The shared state the commands hold references to; the application
  // handle keeps it alive.
  std::shared_ptr<void> state;
  // Which method each desktop facility uses; the shell records the
  // shortcut's and the overlay's.
  std::shared_ptr<DesktopProfile> profile;
  // Called once GTK runs, with the clipboard this process's main loop
  // serves (which the session's own may replace).
  std::function<ShellPlatform(const AppHandle&, std::shared_ptr<Clipboard> main_loop_clipboard)> resolve_platform;
  // Whether a recording session exists: a second launch then leaves the
  // windows alone.
  std::function<bool()> recording_active;
  // The saved model's engine, warmed in the background.
  std::function<void(const AppHandle&)> schedule_warmup;
  // GDK's backends, in the order to try them: the session's own first (a
  // native Wayland client in a Wayland session, Xwayland only as a last
  // resort).
  std::string gdk_backends = "x11";
  // The session's global shortcuts; unset, the X11 key grabs.
  std::function<std::expected<std::shared_ptr<GlobalShortcuts>, std::string>(GlobalShortcuts::Listener)>
      make_global_shortcuts;
};

// The event a dictation command from outside (`dorvel toggle`, bound to a key
// in the desktop's settings) sends to the main window, with {"action": name}.
inline constexpr const char* kDictationActionEvent = events::kDictationAction;
// To every page: the desktop's light or dark preference, "dark" or "light",
// whenever it is read or changes (a page that is still loading gets it then).
inline constexpr const char* kDesktopThemeEvent = "desktop-theme";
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
// read by the composition root before the shell starts. The first two only
// in builds that have them.
bool is_desktop_flag(std::string_view arg);

// `--dev-server` or `--automation`, which only development and test builds
// have (DORVEL_DEVELOPMENT_SWITCHES in CMakeLists.txt); the package and the
// bundle are built without the code behind them.
bool is_development_switch(std::string_view arg);
bool development_switches_built();

// Runs the desktop application until it quits; returns the exit code. A
// second start while one runs hands over to the running one and returns 0.
// `argv` is the whole command line, kept for a restart.
int run_desktop_app(std::span<const std::string_view> args, std::vector<std::string> argv, DesktopWiring wiring);

}  // namespace dorvel
