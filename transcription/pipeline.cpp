#include "transcription/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "audio/samples.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "models/model_files.hpp"
#include "transcription/arguments.hpp"
#include "transcription/file_presence.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/http_client.hpp"
#include "transcription/server_manager.hpp"
#include "transcription/server_watch.hpp"
#include "transcription/speech_gate.hpp"
#include "transcription/windows.hpp"

namespace dorvel {

namespace {

constexpr std::uint32_t kWhisperRate = 16000;
constexpr const char* kTimeLimitReached = "whisper-server was not asked: the transcription's time limit was reached";


const char* bool_text(bool value) { return value ? "true" : "false"; }

// Removes a window's temporary file however its transcription ended.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// Temporary names only change once per millisecond, and the recording's own
// file came from the same source moments ago: never reuse a name that exists,
// or deleting the window's file would delete the recording.
std::expected<std::filesystem::path, std::string> fresh_temp_wav_path() {
  for (;;) {
    auto path = temp_wav_path();
    if (!path || !path_has_metadata(*path)) return path;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::expected<TranscriptionOutcome, std::string> transcribe_windows(const AppHandle& app, WhisperServerSlot& server,
                                                                   const TranscriptionSetup& setup,
                                                                   const std::filesystem::path& whisper_dir,
                                                                   const std::filesystem::path& model_file,
                                                                   std::span<const float> samples,
                                                                   std::string_view model_key, bool use_gpu,
                                                                   const std::string& language, std::string_view prompt,
                                                                   Deadline deadline) {
  const auto windows = transcription_windows(samples.size());
  std::size_t silent = 0;
  std::size_t suspicious = 0;
  std::vector<std::string> texts;
  for (const auto& window : windows) {
    if (window.size() < kShortestWindowSamples) continue;
    auto chunk = samples.subspan(window.begin, window.size());
    AudioStats stats = audio_stats(chunk, kWhisperRate);
    if (!passes_speech_gate(stats)) {
      ++silent;
      continue;
    }

    DORVEL_TRY_LET(auto chunk_path, fresh_temp_wav_path());
    RemoveOnExit cleanup{chunk_path};
    DORVEL_TRY(write_mono_wav(chunk_path, chunk));
    DORVEL_TRY_LET(auto outcome, transcribe_audio_with_fallback(app, server, setup, whisper_dir, model_file, chunk_path,
                                                                model_key, use_gpu, language, prompt, deadline));

    std::string text(trim(outcome.transcript));
    if (is_suspicious_window_text(text, stats)) {
      ++suspicious;
      continue;
    }
    // The overlap can make two neighbours hear the same short phrase.
    if (!texts.empty() && texts.back() == text) continue;
    texts.push_back(std::move(text));
  }

  if (texts.empty()) {
    return std::unexpected(fmt::format(
        "NO_SPEECH: Long recording did not contain transcribable speech chunks ({} chunks, skipped silent {}, skipped "
        "suspicious {}).",
        windows.size(), silent, suspicious));
  }
  std::string transcript;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) transcript += '\n';
    transcript += texts[i];
  }
  std::string command = fmt::format(
      "chunked whisper-server model={} language={} gpu={} chunks={} used={} skipped_silent={} skipped_suspicious={}",
      model_file.string(), language, bool_text(use_gpu), windows.size(), texts.size(), silent, suspicious);
  return TranscriptionOutcome{std::move(transcript), std::move(command)};
}

}  // namespace

Json to_json(const TranscribeResponse& response) {
  auto optional_text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json out = Json::object();
  out["transcript"] = response.transcript;
  out["command"] = response.command;
  out["duration_ms"] = response.duration_ms;
  out["audio_path"] = response.audio_path;
  out["target_app"] = optional_text(response.target_app);
  out["target_bundle_id"] = optional_text(response.target_bundle_id);
  return out;
}

std::expected<TranscriptionOutcome, std::string> transcribe_audio_with_fallback(
    const AppHandle& app, WhisperServerSlot& server, const TranscriptionSetup& setup, const std::filesystem::path& whisper_dir,
    const std::filesystem::path& model_file, const std::filesystem::path& wav_path, std::string_view model_key, bool use_gpu, std::string_view language,
    std::string_view prompt, std::optional<Deadline> deadline) {
  const std::string normalized = normalize_transcription_language(language);
  const TranscriptionLimits& limits = setup.limits;
  const Deadline until = deadline.value_or(std::chrono::steady_clock::now() + limits.transcription);

  auto server_attempt = [&]() -> std::expected<TranscriptionOutcome, std::string> {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string(kTimeLimitReached));
    std::expected<WhisperEndpoint, std::string> endpoint = std::unexpected(std::string(kWhisperServerLockPoisoned));
    {
      auto slot = server.lock();
      if (!slot) return std::unexpected(kWhisperServerLockPoisoned);
      endpoint = ensure_watched_whisper_server(app, server, **slot, whisper_dir, model_file, use_gpu, normalized,
                                               std::min(limits.server_start, left));
    }  // the lock is never held during the request
    if (!endpoint) return std::unexpected(endpoint.error());
    DORVEL_TRY_LET(auto transcript,
                   request_server_transcription(*endpoint, wav_path, normalized, prompt, limits.inference_read, until));
    return TranscriptionOutcome{
        std::move(transcript),
        fmt::format("whisper-server http://127.0.0.1:{}/<private>/inference model={} language={} gpu={} cached=true",
                    endpoint->port, model_file.string(), normalized, bool_text(use_gpu))};
  };

  auto served = server_attempt();
  if (served) return served;
  auto fallback = transcribe_audio_path(app, setup, wav_path, model_key, use_gpu, normalized, prompt, until);
  if (fallback) return fallback;
  return std::unexpected(fmt::format("Persistent whisper-server failed:\n{}\n\nCLI fallback also failed:\n{}",
                                     served.error(), fallback.error()));
}

std::expected<TranscribeResponse, std::string> transcribe_recorded_samples(
    const AppHandle& app, WhisperServerSlot& server, const TranscriptionSetup& setup, std::vector<float> samples_16k,
    const std::filesystem::path& wav_path,
    std::string_view model_key, bool use_gpu, std::string_view language, std::string_view prompt,
    std::optional<std::string> target_app, std::optional<std::string> target_bundle_id) {
  const auto started = std::chrono::steady_clock::now();
  // One limit for the whole dictation, however many windows and fallbacks
  // it takes: the interface stops waiting then.
  const Deadline deadline = started + setup.limits.transcription;
  const auto whisper_dir = whisper_cpp_dir(app);
  DORVEL_TRY_LET(auto model_file, model_path(app, setup.models, whisper_dir, model_key));
  const std::string normalized = normalize_transcription_language(language);
  if (!path_has_metadata(model_file)) return std::unexpected(fmt::format("Model file does not exist: {}", model_file.string()));

  auto outcome = samples_16k.size() <= kSingleFileMaxSamples
                     ? transcribe_audio_with_fallback(app, server, setup, whisper_dir, model_file, wav_path, model_key,
                                                      use_gpu, normalized, prompt, deadline)
                     : transcribe_windows(app, server, setup, whisper_dir, model_file, samples_16k, model_key, use_gpu,
                                          normalized, prompt, deadline);
  if (!outcome) return std::unexpected(outcome.error());

  TranscribeResponse response;
  response.transcript = std::move(outcome->transcript);
  response.command = std::move(outcome->command);
  response.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  response.audio_path = wav_path.string();
  response.target_app = std::move(target_app);
  response.target_bundle_id = std::move(target_bundle_id);
  return response;
}

}  // namespace dorvel
