#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio/recorded_audio.hpp"
#include "audio/recording_cells.hpp"
#include "audio/samples.hpp"
#include "core/channel.hpp"
#include "core/poison_mutex.hpp"

namespace dorvel {

// Reply of start_recording.
struct RecordingStarted {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<std::string> target_app;
  std::optional<std::string> target_bundle_id;
  std::string device_name;
};

using StopMessage = std::monostate;

// What the audio input thread hands over when it ends: the recording,
// already measured and resampled to 16 kHz while it was being made, so the
// stop has nothing left to compute.
struct CapturedAudio {
  std::uint64_t frames = 0;  // mono frames at the device rate
  AudioStats stats;          // of those frames; meaningful when there are any
  SharedAudio16k audio_16k;  // the whole recording at 16 kHz
  // The callback failed while holding the sample buffer (out of memory): what
  // was captured cannot be trusted.
  bool buffer_poisoned = false;
};
using AudioThreadResult = std::expected<CapturedAudio, std::string>;

// One recording session, from a successful start until stop or cancel takes it
// out of AppState.
struct ActiveRecording {
  ActiveRecording() = default;
  ActiveRecording(ActiveRecording&&) noexcept = default;
  ActiveRecording& operator=(ActiveRecording&&) noexcept = default;
  // A record dropped without an orderly stop leaves its thread to end by
  // itself (it sees the stop channel close), as a dropped join handle would.
  ~ActiveRecording() {
    if (thread.joinable()) thread.detach();
  }

  Sender<StopMessage> stop_tx;
  Receiver<AudioThreadResult> done_rx;
  std::thread thread;
  SampleBuffer samples;
  // The recording at 16 kHz as it grows (the transcription while speaking
  // reads it).
  SharedAudio16k audio_16k;
  LevelCell level;
  PauseFlag paused;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::string device_name;
  std::optional<std::string> target_app;
  std::optional<std::string> target_bundle_id;
  std::chrono::steady_clock::time_point started_at;
};

inline constexpr const char* kRecordingLockPoisoned = "Recording state lock was poisoned";
inline constexpr const char* kRecordingLevelLockPoisoned = "Recording level lock was poisoned";

// The application's one recording session: empty while idle.
using RecordingSlot = PoisonMutex<std::optional<ActiveRecording>>;

// Whether a recording session exists (recording or paused). A poisoned lock
// counts as none.
bool is_recording_active(RecordingSlot& recording);

}  // namespace dorvel
