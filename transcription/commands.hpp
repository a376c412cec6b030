#pragma once

namespace dorvel {

class Dispatcher;

// warmup_model and transcribe_file.
void register_transcription_commands(Dispatcher& dispatcher);

}  // namespace dorvel
