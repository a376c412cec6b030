#pragma once

#include <expected>
#include <memory>
#include <string>

#include "delivery/desktop.hpp"

namespace dorvel {

// The desktop of the X display named by DISPLAY, or the error why it cannot
// be opened. The connection is this object's own.
std::expected<std::shared_ptr<Desktop>, std::string> open_x11_desktop();

}  // namespace dorvel
