#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel {

// Desktop start options: `--dev-server` loads the interface from the Vite
// development server; `--automation` is added by WebKitWebDriver; `--hidden`
// starts in the tray without showing the main window (start at login);
// `--model-catalogue=FILE` replaces catalogue entries (catalogue_override.hpp).
bool is_desktop_flag(std::string_view arg);

// Runs the desktop application until it quits; returns the exit code. A
// second start while one runs hands over to the running one and returns 0.
// `argv` is the whole command line, kept for a restart.
int run_desktop_app(std::span<const std::string_view> args, std::vector<std::string> argv);

}  // namespace dorvel
