#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"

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
};

// Desktop start options: `--dev-server` loads the interface from the Vite
// development server; `--automation` is added by WebKitWebDriver; `--hidden`
// starts in the tray without showing the main window (start at login);
// `--model-catalogue=FILE` replaces catalogue entries (catalogue_override.hpp).
bool is_desktop_flag(std::string_view arg);

// Runs the desktop application until it quits; returns the exit code. A
// second start while one runs hands over to the running one and returns 0.
// `argv` is the whole command line, kept for a restart.
int run_desktop_app(std::span<const std::string_view> args, std::vector<std::string> argv, DesktopWiring wiring);

}  // namespace dorvel
