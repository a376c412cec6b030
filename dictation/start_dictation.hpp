#pragma once

#include <expected>
#include <string>

#include "audio/recording_session.hpp"
#include "core/app_handle.hpp"

namespace dorvel {

// The first Control+Space: captures the paste target, checks microphone
// access and synthetic input, then starts the recording (see start_recording).
std::expected<RecordingStarted, std::string> start_dictation(const AppHandle& app, RecordingSlot& recording);

}  // namespace dorvel
