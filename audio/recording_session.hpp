#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "audio/active_recording.hpp"
#include "audio/audio_input.hpp"
#include "core/json.hpp"

namespace dorvel {

// The application the text is meant for, as captured before the recording.
struct RecordingTarget {
  std::optional<std::string> app;
  std::optional<std::string> bundle_id;
};

// Opens the default microphone of `input` on an audio input thread, which
// keeps `input` alive, and returns once audio flows (at most 10 s), the
// session in `recording`, which holds no other (its lock is held meanwhile).
// Permissions are the caller's to check first.
std::expected<RecordingStarted, std::string> start_recording(std::shared_ptr<AudioInput> input,
                                                             RecordingSlot& recording, RecordingTarget target);

// Pausing drops the audio until resume: the input keeps running, the buffers
// are discarded.
std::expected<void, std::string> pause_recording(RecordingSlot& recording);
std::expected<void, std::string> resume_recording(RecordingSlot& recording);

// The running recording at 16 kHz as it grows; none while idle.
SharedAudio16k recording_audio(RecordingSlot& recording);

// The meter's level in [0, 1]; 0 when idle or paused.
std::expected<float, std::string> recording_level(RecordingSlot& recording);

// Ends the session and discards its audio.
std::expected<void, std::string> cancel_recording(RecordingSlot& recording);

// A session taken out of the application state with its thread stopped and
// joined, and what the thread captured; `elapsed` runs from readiness to the
// moment it was taken.
struct StoppedRecording {
  ActiveRecording record;
  CapturedAudio captured;
  std::chrono::steady_clock::duration elapsed{};
};

// What stop and cancel share: take the session out (so a second call finds
// none), tell the thread to stop, wait up to 3 s for its result and join it.
std::expected<StoppedRecording, std::string> take_and_stop_recording(RecordingSlot& recording);

Json to_json(const RecordingStarted& started);

}  // namespace dorvel
