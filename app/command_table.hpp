#pragma once

#include "app/app_state.hpp"
#include "app/platform.hpp"
#include "core/dispatcher.hpp"
#include "transcription/setup.hpp"

namespace dorvel {

// The one dispatcher of the application: every command the interface (and
// `dorvel invoke`) can call, each given the part of `state`, the platform
// facilities and the transcription setup it uses. `state` outlives the
// dispatcher; the commands keep the facilities they were given.
Dispatcher make_dispatcher(AppState& state, const Platform& platform, const TranscriptionSetup& transcription);

}  // namespace dorvel
