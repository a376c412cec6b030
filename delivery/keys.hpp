#pragma once

#include <expected>
#include <string>

#include "core/app_handle.hpp"
#include "delivery/desktop.hpp"

namespace dorvel {

inline constexpr const char* kPastePermissionError =
    "Auto-paste needs permission to send synthetic key events, which this session does not give: run Dorvel in an "
    "X11 session whose X server offers the XTEST extension.";
inline constexpr const char* kSubmitPermissionError =
    "Submit after paste needs permission to send synthetic key events, which this session does not give: run Dorvel "
    "in an X11 session whose X server offers the XTEST extension.";

// Pastes into the application in front with the chord that application
// pastes with (the desktop chooses it). Returns the method text naming the
// chord that was sent.
std::expected<std::string, std::string> send_paste_keystroke(const AppHandle& app, PasteSelections& selections);

// Presses Return with no modifier. Returns the method text.
std::expected<std::string, std::string> send_submit_keystroke(const AppHandle& app);

}  // namespace dorvel
