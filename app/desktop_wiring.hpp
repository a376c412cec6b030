#pragma once

#include "platform/linux/shell/desktop_app.hpp"

namespace dorvel {

// The desktop application's parts: the shared state, the command table over
// it, the platform facilities and what the shell starts in the background.
DesktopWiring desktop_wiring();

}  // namespace dorvel
