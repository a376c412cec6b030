#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "audio/active_recording.hpp"
#include "core/app_handle.hpp"
#include "transcription/engine_slot.hpp"
#include "transcription/setup.hpp"

namespace dorvel {

// Makes sure an engine for this model, GPU setting and language runs in
// `engine`, so the next dictation does not wait for the model to load. Does
// nothing while `recording` holds a session or when the model is not
// installed. Warm-ups on threads of their own keep `app`, which owns both
// slots, alive.
std::expected<void, std::string> warmup_engine(const AppHandle& app, EngineSlot& engine, RecordingSlot& recording,
                                               const TranscriptionSetup& setup, std::string_view model_key,
                                               bool use_gpu, std::string_view language);

// The same for the saved preset and language; nothing when no language was
// ever saved.
std::expected<void, std::string> warmup_saved_engine(const AppHandle& app, EngineSlot& engine, RecordingSlot& recording,
                                                     const TranscriptionSetup& setup);

// Called once at start-up: eight seconds later, on a detached thread, warms
// the engine for the saved preset. Returns at once.
void schedule_engine_warmup(const AppHandle& app, EngineSlot& engine, RecordingSlot& recording, TranscriptionSetup setup);
// The same with another delay (tests).
void schedule_engine_warmup(const AppHandle& app, EngineSlot& engine, RecordingSlot& recording, TranscriptionSetup setup,
                            std::chrono::milliseconds delay);

inline constexpr std::chrono::seconds kStartupWarmupDelay{8};

// What the warmup_model command does: one warm-up on a detached thread;
// failures inside it only reach standard error.
std::expected<void, std::string> start_selected_model_warmup(const AppHandle& app, EngineSlot& engine,
                                                             RecordingSlot& recording, TranscriptionSetup setup,
                                                             std::string model_key, bool use_gpu, std::string language);

// At the start of a dictation whose model is not loaded (it was released,
// or never loaded): loads it on a thread of its own while the user speaks,
// so the stop finds it ready. Returns at once.
void load_engine_for_dictation(const AppHandle& app, EngineSlot& engine, TranscriptionSetup setup,
                               std::string model_key, bool use_gpu, std::string language);

}  // namespace dorvel
