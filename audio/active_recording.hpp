#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "audio/recording_cells.hpp"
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
using AudioThreadResult = std::expected<void, std::string>;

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
