#pragma once

#include "core/app_handle.hpp"

namespace dorvel {

// Registers the real Linux implementations of the platform facilities that
// can work in this process (the sound server, the X display, a clipboard
// that outlives the process). The desktop shell adds its own (windows) and
// replaces the clipboard with the one its main loop serves
// (make_gtk_main_loop_clipboard) when it starts.
void install_platform_services(const AppHandle& app);

// The body of `dorvel --clipboard-owner`: the process that keeps serving
// text copied by `dorvel invoke` after that command exits.
int run_clipboard_owner_process();
inline constexpr const char* kClipboardOwnerFlag = "--clipboard-owner";

}  // namespace dorvel
