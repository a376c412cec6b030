#include "engine/program/whisper_engine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "engine/model_file.hpp"
#include "engine/speech_only.hpp"
#include "ggml-backend.h"
#include "whisper.h"

namespace dorvel::engine {

namespace {

// Longer prompts are cut to their last this many bytes (where a word begins)
// before they are tokenised: whisper.cpp's tokeniser is a regular expression that takes
// time and stack in proportion to its input, and no model takes more than a
// few hundred tokens of prompt anyway.
constexpr std::size_t kPromptBytesToTokenize = 4096;

Failure failure(FailureCode code, std::string message) { return Failure{0, code, std::move(message)}; }

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The end of `text` from the first word that begins within its last `limit`
// bytes; the whole text when it is no longer than that.
std::string from_word_start(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t from = text.size() - limit;
  while (from < text.size() && !is_space(text[from - 1])) ++from;
  return text.substr(from);
}

struct FileReader {
  FILE* file;
};

bool any_gpu_device() {
  for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    auto type = ggml_backend_dev_type(ggml_backend_dev_get(i));
    if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) return true;
  }
  return false;
}

struct SegmentSink {
  const Transcribe* request;
  const std::function<void(Segment)>* on_segment;
  const SpeechOnly* speech = nullptr;  // set when only the speech was decoded
  std::uint32_t sent = 0;
};

void on_new_segments(whisper_context*, whisper_state* state, int n_new, void* user_data) {
  auto& sink = *static_cast<SegmentSink*>(user_data);
  const int total = whisper_full_n_segments_from_state(state);
  for (int i = total - n_new; i < total; ++i) {
    Segment segment;
    segment.id = sink.request->id;
    segment.index = static_cast<std::uint32_t>(i);
    // whisper.cpp counts time in hundredths of a second.
    std::int64_t start_cs = whisper_full_get_segment_t0_from_state(state, i);
    std::int64_t end_cs = whisper_full_get_segment_t1_from_state(state, i);
    if (sink.speech) {
      start_cs = sink.speech->recording_cs(start_cs);
      end_cs = sink.speech->recording_cs(end_cs);
    }
    segment.start_ms = start_cs * 10;
    segment.end_ms = end_cs * 10;
    segment.no_speech_probability = whisper_full_get_segment_no_speech_prob_from_state(state, i);
    segment.text = whisper_full_get_segment_text_from_state(state, i);
    if (segment.text.size() > kMaxTextBytes) segment.text.resize(kMaxTextBytes);
    (*sink.on_segment)(std::move(segment));
    ++sink.sent;
  }
}

// whisper.cpp's defaults but for the padding and the shortest speech: with
// 30 ms of padding the first word of an utterance is often clipped, and a
// short word on its own (common in Ukrainian) would be dropped.
whisper_vad_params speech_vad_params() {
  whisper_vad_params params = whisper_vad_default_params();
  params.speech_pad_ms = 200;
  params.min_speech_duration_ms = 100;
  return params;
}

bool should_abort(void* user_data) { return static_cast<const std::atomic<bool>*>(user_data)->load(); }
bool encoder_may_begin(whisper_context*, whisper_state*, void* user_data) { return !should_abort(user_data); }

}  // namespace

std::expected<std::unique_ptr<WhisperEngine>, Failure> WhisperEngine::load(int model_fd, const Load& options) {
  const auto started = std::chrono::steady_clock::now();
  struct stat info {};
  if (::fstat(model_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(failure(FailureCode::ModelInvalid, "the model is not a regular file"));
  }
  auto facts = check_model_file(static_cast<std::uint64_t>(info.st_size), [&](std::uint64_t offset, std::span<std::byte> into) {
    std::size_t done = 0;
    while (done < into.size()) {
      ssize_t got = ::pread(model_fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  });
  if (!facts) return std::unexpected(failure(FailureCode::ModelInvalid, facts.error()));

  FILE* file = ::fdopen(::dup(model_fd), "rb");
  if (!file) return std::unexpected(failure(FailureCode::LoadFailed, "the model file could not be read"));
  whisper_model_loader loader{};
  loader.context = file;
  loader.read = [](void* context, void* output, std::size_t size) {
    return std::fread(output, 1, size, static_cast<FILE*>(context));
  };
  loader.eof = [](void* context) { return std::feof(static_cast<FILE*>(context)) != 0; };
  loader.close = [](void*) {};

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = options.use_gpu;
  params.flash_attn = options.flash_attention;
  whisper_context* context = whisper_init_with_params(&loader, params);
  std::fclose(file);
  if (!context) {
    return std::unexpected(failure(FailureCode::LoadFailed, "whisper.cpp could not load the model (see the engine's log)"));
  }

  std::unique_ptr<WhisperEngine> engine(new WhisperEngine());
  engine->context_ = context;
  engine->threads_ = options.threads;
  engine->ready_.gpu_in_use = options.use_gpu && any_gpu_device();
  // One token opens the prompt (the "previous text" marker), and the prompt
  // may fill half the text context.
  engine->ready_.prompt_token_budget = static_cast<std::uint32_t>(std::max(0, whisper_n_text_ctx(context) / 2 - 1));
  engine->ready_.system_info = whisper_print_system_info();
  engine->ready_.load_ms = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return engine;
}

WhisperEngine::~WhisperEngine() {
  if (vad_) whisper_vad_free(vad_);
  if (context_) whisper_free(context_);
}

bool WhisperEngine::load_vad(const std::string& path) {
  whisper_vad_context_params params = whisper_vad_default_context_params();
  // One thread: the network is small and runs once per 32 ms of audio, and
  // at each step every thread waits for the others. With more threads than
  // the processors free for them (two cores, busy) a second of audio took
  // over ten seconds.
  params.n_threads = 1;
  params.use_gpu = false;  // a small network: the processor is quicker than a round trip to a device
  vad_ = whisper_vad_init_from_file_with_params(path.c_str(), params);
  if (!vad_) return false;
  vad_path_ = path;
  ready_.vad = true;
  return true;
}

std::vector<int> WhisperEngine::tokenize(const std::string& text) {
  std::vector<int> tokens;
  if (text.empty()) return tokens;
  int needed = whisper_tokenize(context_, text.c_str(), nullptr, 0);
  tokens.resize(static_cast<std::size_t>(needed < 0 ? -needed : needed));
  if (tokens.empty()) return tokens;
  int got = whisper_tokenize(context_, text.c_str(), tokens.data(), static_cast<int>(tokens.size()));
  tokens.resize(static_cast<std::size_t>(std::max(got, 0)));
  return tokens;
}

std::uint32_t WhisperEngine::count_tokens(const std::string& text) {
  if (text.empty()) return 0;
  int needed = whisper_tokenize(context_, text.c_str(), nullptr, 0);
  return static_cast<std::uint32_t>(needed < 0 ? -needed : needed);
}

WhisperEngine::FittedPrompt WhisperEngine::fit_end(const std::string& text, std::uint32_t budget) {
  std::string tail = from_word_start(text, kPromptBytesToTokenize);
  std::uint32_t tokens = count_tokens(tail);
  if (tokens <= budget) return {std::move(tail), tokens};

  // Tokens grow with the text, so the longest end that fits is found by
  // halving over the places where a word begins.
  std::vector<std::size_t> word_starts;
  for (std::size_t i = 1; i < tail.size(); ++i) {
    if (!is_space(tail[i]) && is_space(tail[i - 1])) word_starts.push_back(i);
  }
  FittedPrompt best;
  std::size_t low = 0;
  std::size_t high = word_starts.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    std::string candidate = tail.substr(word_starts[middle]);
    const std::uint32_t count = count_tokens(candidate);
    if (count <= budget) {
      best = {std::move(candidate), count};
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return best;
}

std::expected<Result, Failure> WhisperEngine::transcribe(const Transcribe& request,
                                                         const std::function<void(Segment)>& on_segment,
                                                         const std::atomic<bool>& abort) {
  if (request.language != "en" && request.language != "uk") {
    return std::unexpected(Failure{request.id, FailureCode::BadRequest,
                                   fmt::format("the language {:?} is neither \"en\" nor \"uk\"", request.language)});
  }
  // The model is given the end of the prompt (whisper.cpp's own rule: the
  // words nearest the audio matter most) and, after it, the end of what was
  // said before, which may take half the budget.
  const std::uint32_t budget = ready_.prompt_token_budget;
  FittedPrompt context = request.context.empty() ? FittedPrompt{} : fit_end(request.context, budget / 2);
  FittedPrompt prompt = fit_end(request.prompt, budget - context.tokens);
  std::vector<int> tokens = tokenize(prompt.text);
  std::vector<int> before = tokenize(context.text);
  tokens.insert(tokens.end(), before.begin(), before.end());
  if (tokens.size() > budget) tokens.erase(tokens.begin(), tokens.end() - budget);

  const bool beam = request.decode.beam_size > 1;
  whisper_full_params params = whisper_full_default_params(beam ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);
  params.n_threads = static_cast<int>(threads_);
  params.language = request.language.c_str();
  params.translate = false;
  params.no_context = true;
  params.no_timestamps = !request.decode.timestamps;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.temperature = request.decode.temperature;
  params.temperature_inc = request.decode.temperature_increment;
  params.audio_ctx = static_cast<int>(request.decode.audio_ctx);
  params.greedy.best_of = 2;
  params.beam_search.beam_size = static_cast<int>(request.decode.beam_size);
  params.initial_prompt = nullptr;
  params.prompt_tokens = tokens.empty() ? nullptr : tokens.data();
  params.prompt_n_tokens = static_cast<int>(tokens.size());

  SegmentSink sink{&request, &on_segment};
  params.new_segment_callback = on_new_segments;
  params.new_segment_callback_user_data = &sink;
  auto* abort_flag = const_cast<std::atomic<bool>*>(&abort);
  params.abort_callback = should_abort;
  params.abort_callback_user_data = abort_flag;
  params.encoder_begin_callback = encoder_may_begin;
  params.encoder_begin_callback_user_data = abort_flag;

  const auto started = std::chrono::steady_clock::now();
  // Voice activity detection runs here, once, and whisper.cpp is handed only
  // the speech it found; where it finds none, nothing is decoded. (Left to
  // whisper.cpp, the detection would run a second time, on a context of its
  // own with four threads whatever the machine has.)
  std::optional<SpeechOnly> speech;
  if (request.decode.vad && vad_) {
    whisper_vad_segments* found = whisper_vad_segments_from_samples(vad_, speech_vad_params(), request.samples.data(),
                                                                    static_cast<int>(request.samples.size()));
    std::vector<SpeechSpan> spans;
    for (int i = 0; found && i < whisper_vad_segments_n_segments(found); ++i) {
      spans.push_back({whisper_vad_segments_get_segment_t0(found, i), whisper_vad_segments_get_segment_t1(found, i)});
    }
    if (found) whisper_vad_free_segments(found);
    speech.emplace(request.samples, spans);
    if (speech->empty()) {
      Result nothing;
      nothing.id = request.id;
      nothing.no_speech = true;
      nothing.inference_ms = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count();
      return nothing;
    }
    sink.speech = &*speech;
  }
  const std::vector<float>& audio = speech ? speech->samples() : request.samples;
  whisper_reset_timings(context_);
  const int status = whisper_full(context_, params, audio.data(), static_cast<int>(audio.size()));
  if (abort.load()) return std::unexpected(Failure{request.id, FailureCode::Cancelled, "the transcription was cancelled"});
  if (status != 0) {
    return std::unexpected(Failure{request.id, FailureCode::InferenceFailed,
                                   fmt::format("whisper.cpp could not transcribe the audio (status {})", status)});
  }

  Result result;
  result.id = request.id;
  const int segments = whisper_full_n_segments(context_);
  for (int i = 0; i < segments; ++i) result.text += whisper_full_get_segment_text(context_, i);
  if (result.text.size() > 4 * kMaxTextBytes) result.text.resize(4 * kMaxTextBytes);
  result.segments = static_cast<std::uint32_t>(segments);
  result.prompt_tokens = prompt.tokens;
  result.prompt_bytes_used = static_cast<std::uint32_t>(prompt.text.size());
  result.inference_ms = std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count();
  // whisper.cpp hands out a new record each time.
  if (std::unique_ptr<whisper_timings> timings{whisper_get_timings(context_)}) result.encode_ms = timings->encode_ms;
  return result;
}

}  // namespace dorvel::engine
