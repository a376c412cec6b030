#pragma once

#include "app/app_state.hpp"
#include "core/dispatcher.hpp"
#include "transcription/setup.hpp"

namespace dorvel {

// The one dispatcher of the application: every command the interface (and
// `dorvel invoke`) can call, each given the part of `state` and of the
// transcription setup it uses. `state` outlives the dispatcher.
Dispatcher make_dispatcher(AppState& state, const TranscriptionSetup& transcription);

}  // namespace dorvel
