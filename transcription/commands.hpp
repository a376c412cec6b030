#pragma once

#include "audio/active_recording.hpp"
#include "transcription/whisper_server.hpp"

namespace dorvel {

class Dispatcher;

// warmup_model and transcribe_file, on the application's one server; a
// warm-up gives way to the recording.
void register_transcription_commands(Dispatcher& dispatcher, WhisperServerSlot& server, RecordingSlot& recording);

}  // namespace dorvel
