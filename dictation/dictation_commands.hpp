#pragma once

#include <memory>

#include "audio/active_recording.hpp"
#include "audio/audio_input.hpp"
#include "delivery/desktop.hpp"
#include "transcription/setup.hpp"
#include <atomic>

#include "transcription/live_transcription.hpp"
#include "transcription/engine_slot.hpp"

namespace dorvel {

class Dispatcher;

// What a dictation records from and where it finds its paste target; never
// null: a stand-in where the process has no such facility.
struct DictationFacilities {
  std::shared_ptr<AudioInput> audio_input;
  std::shared_ptr<Desktop> desktop;
};

// What a dictation shares with the commands that stop or cancel it.
struct DictationState {
  RecordingSlot& recording;
  EngineSlot& engine;
  // Set by cancel_transcription; the running transcription stops.
  std::atomic<bool>& transcription_cancelled;
  // The recording's transcription while it is made, when the start asked
  // for one.
  LiveSlot& live;
};

// start_recording, pause_recording, resume_recording, cancel_recording,
// recording_level, stop_recording_and_transcribe and cancel_transcription:
// the dictation cycle on the application's one recording and one engine.
void register_recording_commands(Dispatcher& dispatcher, DictationState state, DictationFacilities facilities,
                                 TranscriptionSetup setup);

}  // namespace dorvel
