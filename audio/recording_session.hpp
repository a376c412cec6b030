#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "audio/active_recording.hpp"
#include "core/app_handle.hpp"

namespace dorvel {

// Captures the paste target, checks microphone access and synthetic input,
// then opens the default microphone on an audio input thread and returns once
// audio flows (at most 10 s). The recording lock is held meanwhile.
std::expected<RecordingStarted, std::string> start_recording(const AppHandle& app);

// Pausing drops the audio until resume: the input keeps running, the buffers
// are discarded.
std::expected<void, std::string> pause_recording(const AppHandle& app);
std::expected<void, std::string> resume_recording(const AppHandle& app);

// The meter's level in [0, 1]; 0 when idle or paused.
std::expected<float, std::string> recording_level(const AppHandle& app);

// Ends the session and discards its audio.
std::expected<void, std::string> cancel_recording(const AppHandle& app);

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
std::expected<StoppedRecording, std::string> take_and_stop_recording(const AppHandle& app);

Json to_json(const RecordingStarted& started);

}  // namespace dorvel
