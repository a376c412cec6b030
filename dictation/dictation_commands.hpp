#pragma once

#include <memory>

#include "audio/active_recording.hpp"
#include "audio/audio_input.hpp"
#include "delivery/desktop.hpp"
#include "transcription/setup.hpp"
#include "transcription/whisper_server.hpp"

namespace dorvel {

class Dispatcher;

// What a dictation records from and where it finds its paste target; never
// null: a stand-in where the process has no such facility.
struct DictationFacilities {
  std::shared_ptr<AudioInput> audio_input;
  std::shared_ptr<Desktop> desktop;
};

// start_recording, pause_recording, resume_recording, cancel_recording,
// recording_level, stop_recording_and_transcribe: the dictation cycle on the
// application's one recording and one whisper-server.
void register_recording_commands(Dispatcher& dispatcher, RecordingSlot& recording, WhisperServerSlot& server,
                                 DictationFacilities facilities, TranscriptionSetup setup);

}  // namespace dorvel
