#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/linux/shell/desktop_app.hpp"

namespace dorvel {

// The desktop application's parts for these start options: the shared
// state, the command table over it, the platform facilities and what the
// shell starts in the background. Fails when `--model-catalogue=FILE` names
// a file that cannot be used.
std::expected<DesktopWiring, std::string> desktop_wiring(std::span<const std::string_view> args);

}  // namespace dorvel
