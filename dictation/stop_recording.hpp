#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "audio/active_recording.hpp"

namespace dorvel {

// A stopped dictation, checked for speech and ready for transcription; its
// audio stays in memory.
struct RecordedAudio {
  std::vector<float> samples_16k;
  std::optional<std::string> target_app;
  std::optional<std::string> target_bundle_id;
};

// Ends the session, rejects recordings without speech ("NO_SPEECH: ...") or
// shorter than 250 ms ("RECORDING_TOO_SHORT: ...") and hands over the 16 kHz
// samples. The session is gone afterwards whatever the outcome.
std::expected<RecordedAudio, std::string> stop_recording_for_transcription(RecordingSlot& recording);

}  // namespace dorvel
