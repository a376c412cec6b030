#pragma once

#include <expected>
#include <string>

#include "delivery/desktop.hpp"

namespace dorvel {

inline constexpr const char* kPastePermissionError =
    "Auto-paste needs permission to send synthetic key events, which this session does not give: run Dorvel in an "
    "X11 session whose X server offers the XTEST extension.";
inline constexpr const char* kSubmitPermissionError =
    "Submit after paste needs permission to send synthetic key events, which this session does not give: run Dorvel "
    "in an X11 session whose X server offers the XTEST extension.";
// A desktop that asks its user first (a consent dialog of the desktop portal).
inline constexpr const char* kPasteConsentError =
    "Auto-paste needs permission to press keys in other applications: allow Dorvel when the desktop asks "
    "(Settings > Computer control > Open).";
inline constexpr const char* kSubmitConsentError =
    "Submit after paste needs permission to press keys in other applications: allow Dorvel when the desktop asks "
    "(Settings > Computer control > Open).";
// A desktop that lets no application press keys in another: the text the
// paste put on the clipboard is all there is.
inline constexpr const char* kPasteUnsupportedError =
    "Automatic paste is not possible on this desktop, which lets no application press keys in another: the text is "
    "on the clipboard, paste it with Ctrl+V.";

// Pastes into the application in front with the chord that application
// pastes with (the desktop chooses it). Returns the method text naming the
// chord that was sent.
std::expected<std::string, std::string> send_paste_keystroke(Desktop& desktop, PasteSelections& selections);

// Presses Return with no modifier. Returns the method text.
std::expected<std::string, std::string> send_submit_keystroke(Desktop& desktop);

}  // namespace dorvel
