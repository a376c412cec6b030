#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "audio/active_recording.hpp"
#include "audio/recorded_audio.hpp"

namespace dorvel {

// A stopped dictation, checked for speech and ready for transcription; its
// audio stays in memory.
struct RecordedAudio {
  SharedAudio16k audio;  // the whole recording at 16 kHz
  std::optional<std::string> target_app;
  std::optional<std::string> target_bundle_id;
  std::vector<float> samples() const { return audio->copy(0, audio->size()); }
};

// Ends the session, rejects recordings without speech ("NO_SPEECH: ...") or
// shorter than 250 ms ("RECORDING_TOO_SHORT: ...") and hands over the 16 kHz
// samples. The session is gone afterwards whatever the outcome.
std::expected<RecordedAudio, std::string> stop_recording_for_transcription(RecordingSlot& recording);

}  // namespace dorvel
