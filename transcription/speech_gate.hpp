#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "audio/samples.hpp"

namespace dorvel {

// Below any of these a recording (or one window of a long one) is taken for
// silence or noise and never sent to whisper.cpp, which would otherwise
// invent text for it.
inline constexpr float kSpeechMinRms = 0.0018f;
inline constexpr float kSpeechMinWindowRms = 0.007f;
inline constexpr float kSpeechMinActive = 0.02f;
inline constexpr std::size_t kSpeechMinWindows = 3;

// A comparison with a value that is not a number fails the gate.
bool passes_speech_gate(const AudioStats& stats);

// "NO_SPEECH: No speech detected from {device}. ..." with the statistics and
// where to look: the sound settings.
std::string no_speech_detected_message(std::string_view device, const AudioStats& stats);
// The same for an audio file, which no sound setting changes: "NO_SPEECH: No
// speech detected in {file name}: ..." with the statistics.
std::string no_speech_in_file_message(const std::filesystem::path& file, const AudioStats& stats);

// A short text from a barely audible window is usually a hallucination.
bool is_suspicious_window_text(std::string_view trimmed_text, const AudioStats& stats);

}  // namespace dorvel
