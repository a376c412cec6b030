#pragma once

#include <memory>

#include "core/start_at_login.hpp"
#include "core/windows.hpp"

namespace dorvel {

// Stand-ins for the core's facilities where a process has none: the
// composition root installs one where the real facility is absent, so that
// nothing downstream asks whether it exists.

// No windows (`dorvel invoke`): none is there, so every request is declined
// and nothing ends the process.
std::shared_ptr<WindowHost> unavailable_windows();

inline constexpr const char* kLoginStartUnavailable = "Start at login is not available on this system";
// Every change of the setting fails with kLoginStartUnavailable.
std::shared_ptr<LoginStart> unavailable_login_start();

}  // namespace dorvel
