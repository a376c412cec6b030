#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/active_recording.hpp"

namespace dorvel {

// A stopped dictation, checked for speech and written out for transcription.
struct RecordedAudio {
  std::vector<float> samples_16k;
  std::filesystem::path wav_path;  // 16 kHz mono 16-bit PCM in the temporary directory
  std::optional<std::string> target_app;
  std::optional<std::string> target_bundle_id;
};

// Ends the session, rejects recordings without speech ("NO_SPEECH: ...") or
// shorter than 250 ms ("RECORDING_TOO_SHORT: ..."), resamples to 16 kHz and
// writes the WAV file. The session is gone afterwards whatever the outcome.
std::expected<RecordedAudio, std::string> stop_recording_to_wav(RecordingSlot& recording);

}  // namespace dorvel
