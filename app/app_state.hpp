#pragma once

#include <atomic>

#include "audio/active_recording.hpp"
#include "transcription/live_transcription.hpp"
#include "transcription/engine_slot.hpp"

namespace dorvel {

// The application's shared native state, alive for the whole process: the
// composition root hands each piece to the commands that use it, and the
// application handle keeps it alive for background threads. Lock order where
// both are needed: engine first, then recording.
class AppState {
 public:
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  RecordingSlot recording;
  EngineSlot engine;
  // Set to stop the transcription that is running.
  std::atomic<bool> transcription_cancelled{false};
  LiveSlot live;
  std::atomic<bool> model_download_cancelled{false};
};

}  // namespace dorvel
