#pragma once

#include <chrono>

namespace dorvel {

// The interface waits ten minutes for a dictation's text. The core holds
// itself to the same: a transcription as a whole ends by then, and a file
// offered for transcription may hold at most that much audio.
inline constexpr std::chrono::milliseconds kTranscriptionDeadline = std::chrono::minutes(10);
// How long an engine may take to load its model and say it is ready.
inline constexpr std::chrono::milliseconds kEngineStartLimit = std::chrono::seconds(30);
// A working engine answers a ping within milliseconds even while it
// transcribes; one that says nothing for this long is hung, and is killed.
inline constexpr std::chrono::milliseconds kEngineSilenceLimit = std::chrono::seconds(15);
// How long a loaded model stays in memory unused, unless the user chose.
inline constexpr std::chrono::milliseconds kEngineIdleRelease = std::chrono::minutes(5);

// The engine's time limits. The application always runs with the defaults;
// tests pass shorter ones to reach the time-out paths quickly.
struct TranscriptionLimits {
  std::chrono::milliseconds server_start = kEngineStartLimit;
  std::chrono::milliseconds engine_silence = kEngineSilenceLimit;
  std::chrono::milliseconds transcription = kTranscriptionDeadline;
  std::chrono::milliseconds idle_release = kEngineIdleRelease;
  // Whether the user's saved "keep the model" setting overrides idle_release.
  bool idle_release_from_settings = true;
};

}  // namespace dorvel
