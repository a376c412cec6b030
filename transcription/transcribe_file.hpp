#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/app_handle.hpp"
#include "transcription/pipeline.hpp"

namespace dorvel {

// Dictation from a WAV file: mixed to mono, checked for speech like a
// recording, resampled to 16 kHz in memory and transcribed. A relative path
// is taken from the development checkout.
std::expected<TranscribeResponse, std::string> transcribe_file(const AppHandle& app, EngineSlot& engine,
                                                               const TranscriptionSetup& setup,
                                                               const std::filesystem::path& audio_path,
                                                               const TranscriptionChoice& choice);

}  // namespace dorvel
