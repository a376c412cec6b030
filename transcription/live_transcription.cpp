#include "transcription/live_transcription.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "audio/samples.hpp"
#include "core/system.hpp"
#include "transcription/speech_pieces.hpp"
#include "transcription/speech_gate.hpp"

namespace dorvel {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 16000;
// How often the growing recording is looked at for a pause.
constexpr auto kLookInterval = 300ms;
// Shorter stretches are no piece of their own (a click at the stop).
constexpr std::size_t kShortestPieceSamples = kRate / 4;

std::string joined(const std::vector<TranscribedPiece>& pieces) {
  std::string text;
  for (const auto& piece : pieces) {
    if (piece.text.empty()) continue;
    if (!text.empty()) text += ' ';
    text += piece.text;
  }
  return text;
}

}  // namespace

std::shared_ptr<LiveTranscription> LiveTranscription::start(const AppHandle& app, EngineSlot& engine,
                                                            TranscriptionSetup setup, SharedAudio16k audio,
                                                            TranscriptionChoice choice) {
  std::shared_ptr<LiveTranscription> live(
      new LiveTranscription(app, engine, std::move(setup), std::move(audio), std::move(choice)));
  try {
    live->worker_ = std::thread([raw = live.get()] { raw->run(); });
  } catch (const std::system_error&) {
    // Without the thread the stop transcribes the whole recording itself.
    std::lock_guard lock(live->mutex_);
    live->done_ = true;
  }
  return live;
}

LiveTranscription::LiveTranscription(const AppHandle& app, EngineSlot& engine, TranscriptionSetup setup,
                                     SharedAudio16k audio, TranscriptionChoice choice)
    : app_(app), engine_(engine), setup_(std::move(setup)), audio_(std::move(audio)), choice_(std::move(choice)) {}

LiveTranscription::~LiveTranscription() {
  cancel();
}

void LiveTranscription::cancel() {
  cancelled_ = true;
  wake_.notify_all();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void LiveTranscription::report() {
  Json payload;
  {
    std::lock_guard lock(mutex_);
    payload = Json{{"text", joined(pieces_)},
                   {"behindSeconds", static_cast<double>(audio_->size() - std::min(cut_, audio_->size())) / kRate}};
  }
  app_.emit(kLiveTranscriptionEvent, payload);
}

bool LiveTranscription::transcribe(std::size_t begin, std::size_t end) {
  if (end <= begin || end - begin < kShortestPieceSamples) return true;
  std::vector<float> samples = audio_->copy(begin, end);
  // A stretch of silence or noise between phrases is no piece: the model
  // would invent words for it.
  if (!passes_speech_gate(audio_stats(samples, kRate))) return true;
  std::string context;
  {
    std::lock_guard lock(mutex_);
    context = joined(pieces_);
  }
  TranscriptionHooks hooks;
  hooks.cancel = &cancelled_;
  const auto asked = Clock::now();
  auto piece = transcribe_piece(app_, engine_, setup_, samples, choice_, context, hooks);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  if (!piece) {
    error_ = piece.error();
    return false;
  }
  pieces_.push_back(TranscribedPiece{begin, end, std::move(piece->text), static_cast<std::uint64_t>(took.count())});
  command_ = std::move(piece->command);
  for (auto& word : piece->vocabulary_left_out) {
    if (std::find(left_out_.begin(), left_out_.end(), word) == left_out_.end()) left_out_.push_back(std::move(word));
  }
  return true;
}

void LiveTranscription::run() {
  system::name_this_thread("live-transcribe");
  const PieceRules rules;
  for (;;) {
    std::optional<std::size_t> stop_at;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kLookInterval, [&] { return cancelled_.load() || stop_at_.has_value(); });
      if (cancelled_) break;
      stop_at = stop_at_;
    }
    const std::size_t size = stop_at.value_or(audio_->size());
    bool failed = false;
    // Every piece that is due, one after the other.
    for (;;) {
      auto levels = audio_->block_rms(cut_, size, rules.block_samples);
      auto cut = next_cut(levels, rules);
      if (!cut) break;
      const std::size_t end = cut_ + *cut * rules.block_samples;
      if (!transcribe(cut_, end)) {
        failed = true;
        break;
      }
      {
        std::lock_guard lock(mutex_);
        cut_ = end;
      }
      report();
    }
    if (failed) break;
    if (stop_at) {
      if (transcribe(cut_, size)) {
        std::lock_guard lock(mutex_);
        cut_ = size;
      }
      break;
    }
  }
  std::lock_guard lock(mutex_);
  done_ = true;
  wake_.notify_all();
}

std::expected<TranscribeResponse, std::string> LiveTranscription::finish(std::size_t samples,
                                                                       const std::atomic<bool>* cancel) {
  const auto stopped = Clock::now();
  {
    std::unique_lock lock(mutex_);
    stop_at_ = samples;
    wake_.notify_all();
    // A cancel of the transcription reaches the piece under way.
    while (!wake_.wait_for(lock, 20ms, [&] { return done_; })) {
      if (cancel && cancel->load()) cancelled_ = true;
    }
  }
  if (worker_.joinable()) worker_.join();
  std::lock_guard lock(mutex_);
  if (cancelled_) return std::unexpected(std::string(kTranscriptionCancelled));
  if (error_) return std::unexpected(*error_);
  TranscribeResponse response;
  response.transcript = joined(pieces_);
  response.vocabulary_left_out = left_out_;
  std::size_t pieces = 0;
  for (const auto& piece : pieces_) pieces += piece.text.empty() ? 0 : 1;
  response.command = fmt::format("live {} pieces={}", command_.empty() ? std::string("dorvel-engine") : command_, pieces);
  response.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count());
  response.pieces = pieces_;
  return response;
}

}  // namespace dorvel
