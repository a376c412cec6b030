#pragma once

#include "app/app_state.hpp"
#include "core/dispatcher.hpp"

namespace dorvel {

// The one dispatcher of the application: every command the interface (and
// `dorvel invoke`) can call, each given the part of `state` it uses. `state`
// outlives the dispatcher.
Dispatcher make_dispatcher(AppState& state);

}  // namespace dorvel
