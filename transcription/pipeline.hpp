#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "transcription/setup.hpp"
#include "transcription/whisper_server.hpp"

namespace dorvel {

// What the interface receives for one finished dictation.
struct TranscribeResponse {
  std::string transcript;
  // How the text was produced: the server request or the whisper-cli command.
  std::string command;
  // Time spent transcribing, not the length of the audio.
  std::uint64_t duration_ms = 0;
  std::string audio_path;
  std::optional<std::string> target_app;
  std::optional<std::string> target_bundle_id;
};

// Keys in snake_case and in this order: transcript, command, duration_ms,
// audio_path, target_app, target_bundle_id (absent targets as null).
Json to_json(const TranscribeResponse& response);

// Transcribes 16 kHz mono samples that the caller has already written to
// `wav_path`. Up to a minute goes to whisper-server as one file (whisper-cli
// when the server fails); longer recordings are cut into overlapping windows,
// silent and suspicious windows skipped.
std::expected<TranscribeResponse, std::string> transcribe_recorded_samples(
    const AppHandle& app, WhisperServerSlot& server, const TranscriptionSetup& setup, std::vector<float> samples_16k,
    const std::filesystem::path& wav_path,
    std::string_view model_key, bool use_gpu, std::string_view language, std::string_view prompt,
    std::optional<std::string> target_app, std::optional<std::string> target_bundle_id);

}  // namespace dorvel
