#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "audio/active_recording.hpp"
#include "core/app_handle.hpp"
#include "transcription/setup.hpp"
#include "transcription/whisper_server.hpp"

namespace dorvel {

// Makes sure a whisper-server for this model, GPU setting and language runs
// in `server`, so the next dictation does not wait for the model to load.
// Does nothing while `recording` holds a session or when the model is not
// installed. Warm-ups on threads of their own keep `app`, which owns both
// slots, alive.
std::expected<void, std::string> warmup_whisper_server(const AppHandle& app, WhisperServerSlot& server,
                                                       RecordingSlot& recording, const TranscriptionSetup& setup,
                                                       std::string_view model_key, bool use_gpu,
                                                       std::string_view language);

// The same for the saved preset and language; nothing when no language was
// ever saved.
std::expected<void, std::string> warmup_saved_whisper_server(const AppHandle& app, WhisperServerSlot& server,
                                                             RecordingSlot& recording, const TranscriptionSetup& setup);

// Called once at start-up: eight seconds later, on a detached thread, warms
// the server for the saved preset. Returns at once.
void schedule_whisper_server_warmup(const AppHandle& app, WhisperServerSlot& server, RecordingSlot& recording,
                                    TranscriptionSetup setup);
// The same with another delay (tests).
void schedule_whisper_server_warmup(const AppHandle& app, WhisperServerSlot& server, RecordingSlot& recording,
                                    TranscriptionSetup setup, std::chrono::milliseconds delay);

inline constexpr std::chrono::seconds kStartupWarmupDelay{8};

// What the warmup_model command does: one warm-up on a detached thread;
// failures inside it only reach standard error.
std::expected<void, std::string> start_selected_model_warmup(const AppHandle& app, WhisperServerSlot& server,
                                                             RecordingSlot& recording, TranscriptionSetup setup,
                                                             std::string model_key, bool use_gpu, std::string language);

}  // namespace dorvel
