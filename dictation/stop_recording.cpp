#include "dictation/stop_recording.hpp"

#include <chrono>

#include "audio/recording_errors.hpp"
#include "audio/recording_session.hpp"
#include "audio/samples.hpp"
#include "core/try.hpp"
#include "transcription/speech_gate.hpp"

namespace dorvel {

namespace {

namespace errors = recording_errors;

constexpr auto kShortestRecording = std::chrono::milliseconds(250);

}  // namespace

std::expected<RecordedAudio, std::string> stop_recording_for_transcription(RecordingSlot& recording) {
  DORVEL_TRY_LET(auto stopped, take_and_stop_recording(recording));
  const ActiveRecording& record = stopped.record;
  CapturedAudio& captured = stopped.captured;

  // The statistics and the 16 kHz samples were computed while recording.
  if (captured.buffer_poisoned) return std::unexpected(std::string(errors::kSampleBufferLockPoisoned));
  if (captured.frames == 0) return std::unexpected(std::string(errors::kNoSamples));
  if (!passes_speech_gate(captured.stats)) {
    return std::unexpected(no_speech_detected_message(record.device_name, captured.stats));
  }
  if (stopped.elapsed < kShortestRecording) return std::unexpected(std::string(errors::kTooShort));

  RecordedAudio audio;
  audio.audio = std::move(captured.audio_16k);
  audio.target_app = record.target_app;
  audio.target_bundle_id = record.target_bundle_id;
  return audio;
}

}  // namespace dorvel
