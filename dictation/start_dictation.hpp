#pragma once

#include <expected>
#include <memory>
#include <string>

#include "audio/audio_input.hpp"
#include "audio/recording_session.hpp"
#include "delivery/desktop.hpp"

namespace dorvel {

// The first Control+Space: captures the paste target from `desktop`, checks
// microphone access and synthetic input, then starts the recording from
// `input` (see start_recording).
std::expected<RecordingStarted, std::string> start_dictation(std::shared_ptr<AudioInput> input, Desktop& desktop,
                                                             RecordingSlot& recording);

}  // namespace dorvel
