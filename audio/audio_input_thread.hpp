#pragma once

#include <expected>
#include <memory>
#include <string>

#include "audio/active_recording.hpp"
#include "audio/recorded_audio.hpp"
#include "audio/audio_input.hpp"
#include "audio/recording_cells.hpp"
#include "core/channel.hpp"

namespace dorvel {

using ReadinessMessage = std::expected<RecordingStarted, std::string>;

// The body of a recording's audio input thread: opens the default input
// device, proves that buffers arrive, reports readiness, keeps the stream
// open until told to stop (or until the stop channel closes), closes it and
// reports its result on `done`. An error is also sent on `ready`, so an early
// failure reaches the waiting start at once. The thread keeps `input` (never
// null) alive for as long as it runs.
void run_audio_input_thread(std::shared_ptr<AudioInput> input, SampleBuffer samples, SharedAudio16k audio,
                            LevelCell level, PauseFlag paused, Sender<ReadinessMessage> ready,
                            Receiver<StopMessage> stop, Sender<AudioThreadResult> done);

}  // namespace dorvel
