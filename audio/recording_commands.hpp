#pragma once

namespace dorvel {

class Dispatcher;

// start_recording, pause_recording, resume_recording, cancel_recording,
// recording_level, stop_recording_and_transcribe.
void register_recording_commands(Dispatcher& dispatcher);

}  // namespace dorvel
