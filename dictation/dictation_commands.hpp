#pragma once

#include "audio/active_recording.hpp"
#include "transcription/setup.hpp"
#include "transcription/whisper_server.hpp"

namespace dorvel {

class Dispatcher;

// start_recording, pause_recording, resume_recording, cancel_recording,
// recording_level, stop_recording_and_transcribe: the dictation cycle on the
// application's one recording and one whisper-server.
void register_recording_commands(Dispatcher& dispatcher, RecordingSlot& recording, WhisperServerSlot& server,
                                 TranscriptionSetup setup);

}  // namespace dorvel
