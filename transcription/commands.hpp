#pragma once

#include <expected>
#include <string>

#include "audio/active_recording.hpp"
#include "core/command_args.hpp"
#include "transcription/engine_slot.hpp"
#include "transcription/pipeline.hpp"
#include "transcription/setup.hpp"

namespace dorvel {

class Dispatcher;

// modelMode, useGpu, language and prompt, read in this order.
std::expected<TranscriptionChoice, std::string> read_transcription_choice(const CommandArgs& args);
// The same without the prompt: what a warm-up needs.
std::expected<TranscriptionChoice, std::string> read_engine_choice(const CommandArgs& args);

// warmup_model and transcribe_file, on the application's one engine; a
// warm-up gives way to the recording.
void register_transcription_commands(Dispatcher& dispatcher, EngineSlot& engine, RecordingSlot& recording,
                                     TranscriptionSetup setup);

}  // namespace dorvel
