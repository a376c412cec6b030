#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "transcription/http_client.hpp"
#include "transcription/setup.hpp"
#include "transcription/whisper_server.hpp"

namespace dorvel {

// One transcribed file: the text and how it was produced.
struct TranscriptionOutcome {
  std::string transcript;
  std::string command;
};

// The persistent whisper-server first; on any failure of that road the same
// file goes to whisper-cli, and only when both fail is there an error, which
// then carries both explanations. Both roads end by `deadline` (by default
// the setup's transcription limit from now).
std::expected<TranscriptionOutcome, std::string> transcribe_audio_with_fallback(
    const AppHandle& app, WhisperServerSlot& server, const TranscriptionSetup& setup, const std::filesystem::path& whisper_dir,
    const std::filesystem::path& model_file, const std::filesystem::path& wav_path, std::string_view model_key, bool use_gpu, std::string_view language,
    std::string_view prompt, std::optional<Deadline> deadline = std::nullopt);

// One whisper-cli run on a WAV file (the fallback), killed when it is still
// running at `deadline` (by default the setup's transcription limit from now).
std::expected<TranscriptionOutcome, std::string> transcribe_audio_path(const AppHandle& app, const TranscriptionSetup& setup,
                                                                       const std::filesystem::path& wav_path,
                                                                       std::string_view model_key, bool use_gpu,
                                                                       std::string_view language, std::string_view prompt,
                                                                       std::optional<Deadline> deadline = std::nullopt);

// whisper-cli's standard output to plain text: the texts of the time-stamped
// segment lines, one per line, or the whole output when it has none.
std::string extract_transcript(std::string_view output);

}  // namespace dorvel
