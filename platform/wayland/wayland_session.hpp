#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/desktop_profile.hpp"
#include "delivery/clipboard.hpp"
#include "delivery/desktop.hpp"

namespace dorvel {

struct WaylandSessionOptions {
  // The desktop-file id the desktop portal knows this application by.
  std::string app_id;
  // The file that keeps the RemoteDesktop portal's consent between runs.
  std::filesystem::path consent_file;
  // Leave the compositor's own protocols (virtual keyboard, data-control,
  // window list) unused, as on GNOME and KDE, which lack them; for tests of
  // the portal path on a compositor that has them.
  bool portals_only = false;
  // What copies text where the session has no clipboard of its own (the
  // GTK clipboard, which a Wayland compositor lets only the focused window
  // set).
  std::shared_ptr<Clipboard> fallback_clipboard;
};

// The facilities text delivery uses on a Wayland session, each by the best
// method the session offers, and which methods those are.
struct WaylandSession {
  std::shared_ptr<Desktop> desktop;
  // Data-control where the compositor has it; else the RemoteDesktop
  // session's clipboard while one is open, and the fallback otherwise.
  std::shared_ptr<Clipboard> clipboard;
  PasteMethod paste_method = PasteMethod::None;
  ClipboardMethod clipboard_method = ClipboardMethod::WindowFocus;
  PasteTargetMethod target_method = PasteTargetMethod::None;
};

// Connects to the compositor of WAYLAND_DISPLAY and to the desktop portal on
// the session bus. Never fails: what cannot be reached is left out, and the
// session says so in its methods.
WaylandSession open_wayland_session(const WaylandSessionOptions& options);

}  // namespace dorvel
