#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "transcription/pipeline.hpp"

namespace dorvel {

// Dictation from a WAV file: mixed to mono, checked for speech like a
// recording, resampled to 16 kHz, written to a temporary WAV and transcribed.
// A relative path is taken from the development checkout.
std::expected<TranscribeResponse, std::string> transcribe_file(const AppHandle& app, WhisperServerSlot& server,
                                                               const TranscriptionSetup& setup,
                                                               const std::filesystem::path& audio_path,
                                                               std::string_view model_key, bool use_gpu,
                                                               std::string_view language, std::string_view prompt);

}  // namespace dorvel
