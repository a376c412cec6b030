#pragma once

#include <memory>

#include "app/platform.hpp"
#include "core/app_handle.hpp"
#include "platform/linux/shell/desktop_app.hpp"

namespace dorvel {

// The real Linux facilities that can work in this process, for the session
// it runs in (X11, or Wayland with whatever the compositor and the desktop
// portal offer), with a stand-in for each of the others; `profile` records
// which method each facility uses.

// For `dorvel invoke`: no windows, and copied text is served by a process of
// this binary that outlives the command.
Platform command_line_platform(const AppHandle& app);

// For the desktop application, once GTK runs: its main loop's clipboard
// serves copied text unless the session has a better one. The windows are
// the shell's, added once they exist.
Platform desktop_app_platform(const AppHandle& app, std::shared_ptr<Clipboard> main_loop_clipboard,
                              std::shared_ptr<DesktopProfile> profile);

// What the desktop shell needs to know of the session before it starts: the
// GDK backends to allow and, on Wayland, the global shortcuts, which record
// their method in `wiring.profile` (set before this is called).
void wire_desktop_session(DesktopWiring& wiring);

// The body of `dorvel --clipboard-owner`: the process that keeps serving
// text copied by `dorvel invoke` after that command exits.
int run_clipboard_owner_process();
inline constexpr const char* kClipboardOwnerFlag = "--clipboard-owner";

}  // namespace dorvel
