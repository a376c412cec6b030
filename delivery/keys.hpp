#pragma once

#include <expected>
#include <string>

#include "core/app_handle.hpp"

namespace dorvel {

inline constexpr const char* kPastePermissionError =
    "Auto-paste needs permission to send synthetic key events, which this session does not give: run Dorvel in an "
    "X11 session whose X server offers the XTEST extension.";
inline constexpr const char* kSubmitPermissionError =
    "Submit after paste needs permission to send synthetic key events, which this session does not give: run Dorvel "
    "in an X11 session whose X server offers the XTEST extension.";

inline constexpr const char* kPasteMethod = "XTest Ctrl+V";
inline constexpr const char* kTerminalPasteMethod = "XTest Ctrl+Shift+V";
inline constexpr const char* kSubmitMethod = "XTest Return";

// Pastes into the application in front: Ctrl+Shift+V in a terminal emulator,
// Ctrl+V elsewhere. Returns the method text naming the chord that was sent.
std::expected<std::string, std::string> send_paste_keystroke(const AppHandle& app);

// Presses Return with no modifier. Returns the method text.
std::expected<std::string, std::string> send_submit_keystroke(const AppHandle& app);

}  // namespace dorvel
