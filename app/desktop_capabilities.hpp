#pragma once

#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/json.hpp"

namespace dorvel {

// How each desktop facility works in this session, for the interface to
// explain what works and what the user must do: {session, desktop,
// shortcut, paste, pasteAccess, clipboard, overlay, pasteTarget}.
Json desktop_capabilities(const AppHandle& app);

// desktop_capabilities: the record above; never fails.
void register_desktop_capabilities_command(Dispatcher& dispatcher);

}  // namespace dorvel
