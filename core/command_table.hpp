#pragma once

#include "core/dispatcher.hpp"

namespace dorvel {

// The one dispatcher of the application: every command the interface (and
// `dorvel invoke`) can call.
Dispatcher make_dispatcher();

}  // namespace dorvel
