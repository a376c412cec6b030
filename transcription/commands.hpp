#pragma once

#include <expected>
#include <string>

#include "audio/active_recording.hpp"
#include "core/command_args.hpp"
#include "transcription/setup.hpp"
#include "transcription/whisper_server.hpp"

namespace dorvel {

class Dispatcher;

// What a transcribing command says about the engine, read in this order:
// modelMode, useGpu, language, prompt.
struct TranscriptionChoice {
  std::string model_key;
  bool use_gpu = true;
  std::string language;
  std::string prompt;
};
std::expected<TranscriptionChoice, std::string> read_transcription_choice(const CommandArgs& args);

// warmup_model and transcribe_file, on the application's one server; a
// warm-up gives way to the recording.
void register_transcription_commands(Dispatcher& dispatcher, WhisperServerSlot& server, RecordingSlot& recording,
                                     TranscriptionSetup setup);

}  // namespace dorvel
