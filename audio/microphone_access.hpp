#pragma once

#include <expected>
#include <string>

#include "audio/audio_input.hpp"

namespace dorvel {

// The microphone permission as the audio input facility reports it (the raw
// status value of MicrophoneAuthorization), or why it could not be read. On
// Linux the sound server answering means access.
std::expected<int, std::string> microphone_authorization_status(AudioInput& input);

// Before a recording: succeeds when access is granted, asking the user first
// when they were never asked (and waiting for their answer); otherwise the
// reason, ready to show.
std::expected<void, std::string> ensure_microphone_access(AudioInput& input);

}  // namespace dorvel
