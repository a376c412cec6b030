#pragma once

#include <memory>

#include "core/desktop_profile.hpp"
#include "core/dispatcher.hpp"
#include "core/json.hpp"
#include "delivery/desktop.hpp"

namespace dorvel {

// How each desktop facility works in this session, for the interface to
// explain what works and what the user must do: {session, desktop,
// shortcut, paste, pasteAccess, clipboard, overlay, pasteTarget}.
Json desktop_capabilities(const DesktopProfile& profile, Desktop& desktop);

// desktop_capabilities: the record above; never fails.
void register_desktop_capabilities_command(Dispatcher& dispatcher, std::shared_ptr<const DesktopProfile> profile,
                                           std::shared_ptr<Desktop> desktop);

}  // namespace dorvel
