#pragma once

#include <memory>

#include "delivery/clipboard.hpp"
#include "delivery/desktop.hpp"
#include "delivery/system_settings.hpp"

namespace dorvel {

// Stand-ins for text delivery's facilities where a process has none (the
// command line on a machine without a display): the composition root
// installs them, and each fails with one text of its own.

inline constexpr const char* kNoDesktopSession = "no desktop session is open for this process";
// No application in front, no synthetic input (Denied, also when asked), and
// pasting, submitting and bringing an application forward fail with
// kNoDesktopSession.
std::shared_ptr<Desktop> unavailable_desktop();

inline constexpr const char* kNoClipboard = "no clipboard is available in this session";
// Opening it fails with kNoClipboard.
std::shared_ptr<Clipboard> unavailable_clipboard();

inline constexpr const char* kNoSystemSettings = "Failed to open the desktop settings: no desktop is available";
// Opening any pane fails with kNoSystemSettings.
std::shared_ptr<SystemSettings> unavailable_system_settings();

}  // namespace dorvel
