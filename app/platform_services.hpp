#pragma once

#include "core/app_handle.hpp"
#include "platform/linux/shell/desktop_app.hpp"

namespace dorvel {

// Who the platform facilities are for.
enum class PlatformRole {
  CommandLine,  // `dorvel invoke`: copied text is served by a process that outlives the command
  DesktopApp,   // the running application: its main loop serves the clipboard
};

// Registers the real Linux implementations of the platform facilities that
// can work in this process, for the session it runs in (X11, or Wayland with
// whatever the compositor and the desktop portal offer), and records in a
// DesktopProfile which method each facility uses.
void install_platform_services(const AppHandle& app, PlatformRole role);

// What the desktop shell needs to know of the session before it starts: the
// GDK backends to allow and, on Wayland, the global shortcuts.
void wire_desktop_session(DesktopWiring& wiring);

// The body of `dorvel --clipboard-owner`: the process that keeps serving
// text copied by `dorvel invoke` after that command exits.
int run_clipboard_owner_process();
inline constexpr const char* kClipboardOwnerFlag = "--clipboard-owner";

}  // namespace dorvel
