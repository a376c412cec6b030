#pragma once

#include <atomic>
#include <optional>

#include "audio/active_recording.hpp"
#include "core/poison_mutex.hpp"
#include "transcription/whisper_server.hpp"

namespace dorvel {

inline constexpr const char* kRecordingLockPoisoned = "Recording state lock was poisoned";
inline constexpr const char* kRecordingLevelLockPoisoned = "Recording level lock was poisoned";
inline constexpr const char* kWhisperServerLockPoisoned = "Whisper server lock was poisoned";

// The one object of shared native state, alive for the whole process. Lock
// order where both are needed: whisper_server first, then recording.
class AppState {
 public:
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  PoisonMutex<std::optional<ActiveRecording>> recording;
  PoisonMutex<std::optional<WhisperServer>> whisper_server;
  std::atomic<bool> model_download_cancelled{false};
};

// Whether a recording session exists (recording or paused). A poisoned lock
// counts as none.
bool is_recording_active(AppState& state);

}  // namespace dorvel
