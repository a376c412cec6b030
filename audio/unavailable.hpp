#pragma once

#include <memory>

#include "audio/audio_input.hpp"

namespace dorvel {

inline constexpr const char* kNoAudioInput = "No audio input is available in this process";

// The audio input of a process without a sound system: no input device, and
// the permission unreadable with kNoAudioInput. The composition root
// installs it where there is no real one.
std::shared_ptr<AudioInput> unavailable_audio_input();

}  // namespace dorvel
