#pragma once

#include <span>
#include <string_view>

#include "core/app_handle.hpp"
#include "transcription/setup.hpp"
#include "transcription/engine_slot.hpp"

namespace dorvel {

// `dorvel transcribe FILE [--model KEY] [--language en|uk] [--cpu]
// [--prompt TEXT] [--live] [--json]`: dictation from a file in the terminal. Returns
// the exit code (0 done, 1 failed, 2 bad usage).
int run_transcribe_cli(const AppHandle& app, EngineSlot& engine, const TranscriptionSetup& setup,
                       std::span<const std::string_view> args);

inline constexpr const char* kTranscribeUsage =
    "Usage: dorvel transcribe FILE [--model KEY] [--language en|uk] [--cpu] [--prompt TEXT] [--live] [--json]\n";

}  // namespace dorvel
