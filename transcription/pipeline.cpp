#include "transcription/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <span>

#include <fmt/format.h>

#include "audio/samples.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "models/model_files.hpp"
#include "transcription/annotations.hpp"
#include "transcription/arguments.hpp"
#include "transcription/engine_manager.hpp"
#include "transcription/file_presence.hpp"
#include "transcription/speech_gate.hpp"
#include "transcription/vocabulary_prompt.hpp"
#include "transcription/windows.hpp"

namespace dorvel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWhisperRate = 16000;
constexpr std::size_t kWhisperWindowSamples = 30 * kWhisperRate;
constexpr const char* kTimeLimitReached = "the engine was not asked: the transcription's time limit was reached";

const char* bool_text(bool value) { return value ? "true" : "false"; }

struct TranscriptionOutcome {
  std::string transcript;
  std::string command;
  // Voice activity detection found no speech: nothing was decoded.
  bool no_speech = false;
  // The least of the prompt any request gave the model (the engine keeps
  // the prompt's end); none when no request was answered.
  std::optional<std::uint32_t> prompt_bytes_used;
};

void take_prompt_use(std::optional<std::uint32_t>& least, std::optional<std::uint32_t> used) {
  if (used) least = least ? std::min(*least, *used) : *used;
}

constexpr const char* kNoSpeechHeard =
    "NO_SPEECH: No speech was heard: the recording holds sounds, but none that voice activity detection takes for "
    "speech.";

std::uint64_t next_request_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Everything one transcription works with.
struct Job {
  const AppHandle& app;
  EngineSlot& engine;
  const TranscriptionSetup& setup;
  EngineChoice choice;
  std::string prompt;
  const TranscriptionHooks& hooks;
  Clock::time_point until;
  std::string context;
};

// The text, or nothing when voice activity detection heard no speech, and
// how much of the prompt the model was given.
struct EngineText {
  std::optional<std::string> text;
  // None when nothing was decoded, so the prompt was not used.
  std::optional<std::uint32_t> prompt_bytes_used;
};

std::expected<EngineText, EngineError> run_on(EngineProcess& process, const Job& job, engine::Transcribe request) {
  request.decode.vad = process.ready().vad;
  TranscriptionWatch watch;
  watch.until = job.until;
  watch.silence_limit = job.setup.limits.engine_silence;
  watch.cancel = job.hooks.cancel;
  watch.on_segment = job.hooks.on_segment;
  auto result = process.transcribe(request, watch);
  if (!result) return std::unexpected(result.error());
  if (result->no_speech) return EngineText{};
  return EngineText{std::string(trim(utf8_lossy(result->text))), result->prompt_bytes_used};
}

// The transcript without the model's sound annotations. One that held
// nothing else heard no speech: the interface shows that, and pastes nothing.
std::expected<std::string, std::string> speech_only(std::string transcript) {
  auto cleaned = remove_sound_annotations(transcript);
  if (cleaned.removed.empty() || !cleaned.text.empty()) return std::move(cleaned.text);
  std::string heard;
  for (const auto& annotation : cleaned.removed) heard += (heard.empty() ? "" : " ") + annotation;
  return std::unexpected(fmt::format("NO_SPEECH: Only sounds that are not speech were heard: {}", heard));
}

std::chrono::milliseconds left(const Job& job) {
  return std::chrono::ceil<std::chrono::milliseconds>(job.until - Clock::now());
}

// The resident engine first, then a one-shot engine; only a cancel skips the
// second road.
std::expected<TranscriptionOutcome, std::string> transcribe_once(const Job& job, std::span<const float> samples) {
  engine::Transcribe request;
  request.id = next_request_id();
  request.language = job.choice.language;
  request.prompt = job.prompt;
  request.context = job.context;
  request.samples.assign(samples.begin(), samples.end());
  // Past the model's 30-second window whisper.cpp moves on by the time
  // stamps of what it decoded; without them it decodes each window once and
  // a window it ends early loses the rest of its words.
  request.decode.timestamps = samples.size() > kWhisperWindowSamples;

  auto resident = [&]() -> std::expected<TranscriptionOutcome, EngineError> {
    if (left(job).count() <= 0) return std::unexpected(EngineError{EngineFault::Hung, kTimeLimitReached});
    std::shared_ptr<EngineProcess> process;
    {
      auto slot = job.engine.lock();
      if (!slot) return std::unexpected(EngineError{EngineFault::Died, kEngineLockPoisoned});
      auto ensured = ensure_engine(job.app, job.engine, **slot, job.setup, job.choice,
                                   std::min(job.setup.limits.server_start, left(job)));
      if (!ensured) return std::unexpected(EngineError{EngineFault::Died, ensured.error()});
      process = std::move(*ensured);
    }  // the lock is never held during the transcription
    auto text = run_on(*process, job, request);
    if (!text) {
      // A killed or dead engine leaves the slot, so the next dictation
      // starts a new one instead of waiting on this one again.
      if (text.error().fault == EngineFault::Hung || text.error().fault == EngineFault::Died) {
        if (auto slot = job.engine.lock(); slot && **slot && (**slot)->process() == process) (*slot)->reset();
      }
      return std::unexpected(text.error());
    }
    return TranscriptionOutcome{text->text.value_or(""),
                                fmt::format("dorvel-engine model={} language={} gpu={} cached=true",
                                            job.choice.model_file.string(), job.choice.language,
                                            bool_text(job.choice.use_gpu)),
                                !text->text.has_value(), text->prompt_bytes_used};
  };
  auto fallback = [&]() -> std::expected<TranscriptionOutcome, EngineError> {
    if (left(job).count() <= 0) return std::unexpected(EngineError{EngineFault::Hung, kTimeLimitReached});
    auto process = start_one_shot_engine(job.app, job.choice, std::min(job.setup.limits.server_start, left(job)));
    if (!process) return std::unexpected(EngineError{EngineFault::Died, process.error()});
    auto text = run_on(**process, job, request);
    (*process)->terminate();
    if (!text) return std::unexpected(text.error());
    return TranscriptionOutcome{text->text.value_or(""),
                                fmt::format("dorvel-engine one-shot model={} language={} gpu={}",
                                            job.choice.model_file.string(), job.choice.language,
                                            bool_text(job.choice.use_gpu)),
                                !text->text.has_value(), text->prompt_bytes_used};
  };

  auto served = resident();
  if (served) return std::move(*served);
  if (served.error().fault == EngineFault::Cancelled) return std::unexpected(std::string(kTranscriptionCancelled));
  auto second = fallback();
  if (second) return std::move(*second);
  if (second.error().fault == EngineFault::Cancelled) return std::unexpected(std::string(kTranscriptionCancelled));
  return std::unexpected(fmt::format("Persistent engine failed:\n{}\n\nOne-shot engine fallback also failed:\n{}",
                                     served.error().message, second.error().message));
}

std::expected<TranscriptionOutcome, std::string> transcribe_windows(const Job& job, std::span<const float> samples) {
  const auto windows = transcription_windows(samples.size());
  std::size_t silent = 0;
  std::size_t suspicious = 0;
  std::vector<std::string> texts;
  std::optional<std::uint32_t> prompt_bytes_used;
  for (const auto& window : windows) {
    if (window.size() < kShortestWindowSamples) continue;
    auto chunk = samples.subspan(window.begin, window.size());
    AudioStats stats = audio_stats(chunk, kWhisperRate);
    if (!passes_speech_gate(stats)) {
      ++silent;
      continue;
    }
    DORVEL_TRY_LET(auto outcome, transcribe_once(job, chunk));
    take_prompt_use(prompt_bytes_used, outcome.prompt_bytes_used);
    if (outcome.no_speech) {
      ++silent;
      continue;
    }
    std::string text = remove_sound_annotations(trim(outcome.transcript)).text;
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
      "chunked dorvel-engine model={} language={} gpu={} chunks={} used={} skipped_silent={} skipped_suspicious={}",
      job.choice.model_file.string(), job.choice.language, bool_text(job.choice.use_gpu), windows.size(), texts.size(),
      silent, suspicious);
  return TranscriptionOutcome{std::move(transcript), std::move(command), false, prompt_bytes_used};
}

}  // namespace

std::string bounded_prompt(std::string_view prompt) {
  std::string_view text = trim(prompt);
  if (text.size() <= engine::kMaxTextBytes) return std::string(text);
  // The engine gives the model the prompt's end, so that is what is kept.
  std::size_t from = text.size() - engine::kMaxTextBytes;
  while (from < text.size() && !is_space(text[from - 1])) ++from;
  return std::string(trim(text.substr(from)));
}

Json to_json(const TranscribeResponse& response) {
  Json out = Json::object();
  out["transcript"] = response.transcript;
  out["command"] = response.command;
  out["duration_ms"] = response.duration_ms;
  out["audio_path"] = response.audio_path;
  out["target_app"] = optional_json(response.target_app);
  out["target_bundle_id"] = optional_json(response.target_bundle_id);
  out["vocabulary_left_out"] = response.vocabulary_left_out;
  out["heard"] = response.heard.value_or(response.transcript);
  out["dictation_mode"] = optional_json(response.dictation_mode);
  return out;
}

std::expected<PieceText, std::string> transcribe_piece(const AppHandle& app, EngineSlot& engine,
                                                       const TranscriptionSetup& setup, std::span<const float> samples,
                                                       const TranscriptionChoice& choice, std::string_view context,
                                                       const TranscriptionHooks& hooks) {
  const auto whisper_dir = whisper_cpp_dir(app);
  DORVEL_TRY_LET(auto model_file, model_path(app, setup.models, whisper_dir, choice.model_key));
  if (!path_has_metadata(model_file)) return std::unexpected(fmt::format("Model file does not exist: {}", model_file.string()));
  const ComposedPrompt prompt = compose_prompt(choice.prompt, choice.vocabulary);
  Job job{app,   engine, setup, EngineChoice{model_file, choice.use_gpu, normalize_transcription_language(choice.language)},
          prompt.text, hooks, Clock::now() + setup.limits.transcription, bounded_prompt(context)};
  DORVEL_TRY_LET(auto outcome, transcribe_once(job, samples));
  return PieceText{remove_sound_annotations(outcome.transcript).text, std::move(outcome.command),
                   vocabulary_left_out(prompt, outcome.prompt_bytes_used)};
}

std::expected<TranscribeResponse, std::string> transcribe_recorded_samples(const AppHandle& app, EngineSlot& engine,
                                                                           const TranscriptionSetup& setup,
                                                                           std::span<const float> samples_16k,
                                                                           const TranscriptionChoice& choice,
                                                                           const TranscriptionHooks& hooks) {
  const auto started = Clock::now();
  const auto whisper_dir = whisper_cpp_dir(app);
  DORVEL_TRY_LET(auto model_file, model_path(app, setup.models, whisper_dir, choice.model_key));
  if (!path_has_metadata(model_file)) return std::unexpected(fmt::format("Model file does not exist: {}", model_file.string()));

  // One limit for the whole dictation, however many windows and fallbacks
  // it takes: the interface stops waiting then.
  const ComposedPrompt prompt = compose_prompt(choice.prompt, choice.vocabulary);
  Job job{app,   engine, setup, EngineChoice{model_file, choice.use_gpu, normalize_transcription_language(choice.language)},
          prompt.text, hooks, started + setup.limits.transcription};
  auto outcome = samples_16k.size() <= kSingleFileMaxSamples ? transcribe_once(job, samples_16k)
                                                             : transcribe_windows(job, samples_16k);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->no_speech) return std::unexpected(std::string(kNoSpeechHeard));
  DORVEL_TRY_LET(outcome->transcript, speech_only(std::move(outcome->transcript)));

  TranscribeResponse response;
  response.transcript = std::move(outcome->transcript);
  response.command = std::move(outcome->command);
  response.vocabulary_left_out = vocabulary_left_out(prompt, outcome->prompt_bytes_used);
  response.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  return response;
}

}  // namespace dorvel
