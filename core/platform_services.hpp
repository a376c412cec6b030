#pragma once

#include "core/app_handle.hpp"

namespace dorvel {

// Registers the real Linux implementations of the platform facilities that
// can work in this process (the sound server, the X display). The desktop
// shell adds its own (windows, clipboard) when it starts.
void install_platform_services(const AppHandle& app);

}  // namespace dorvel
