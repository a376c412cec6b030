#pragma once

#include <chrono>

#include "transcription/http_client.hpp"
#include "transcription/server_manager.hpp"

namespace dorvel {

// The interface waits ten minutes for a dictation's text. The core holds
// itself to the same: a transcription as a whole ends by then, and a file
// offered for transcription may hold at most that much audio.
inline constexpr std::chrono::milliseconds kTranscriptionDeadline = std::chrono::minutes(10);

// The engine's time limits. The application always runs with the defaults;
// tests pass shorter ones to reach the time-out paths quickly.
struct TranscriptionLimits {
  std::chrono::milliseconds server_start = kWhisperServerStartLimit;
  std::chrono::milliseconds inference_read = kInferenceReadTimeout;
  std::chrono::milliseconds transcription = kTranscriptionDeadline;
};

}  // namespace dorvel
