#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/json.hpp"
#include "engine/protocol.hpp"
#include "transcription/engine_slot.hpp"
#include "transcription/setup.hpp"

namespace dorvel {

// What a transcribing command says about the engine: modelMode, useGpu,
// language, prompt.
struct TranscriptionChoice {
  std::string model_key;
  bool use_gpu = true;
  std::string language;
  std::string prompt;
  // Whether a recording is transcribed while it is made (the start gave
  // the prompt).
  bool live = false;
  // The user's own words, given to the model after the prompt
  // (compose_prompt).
  std::vector<std::string> vocabulary;
};

// One piece of a recording transcribed while it was made: where it was cut
// (16 kHz samples from the start), what the model made of it, and how long
// the engine took, for measuring the cuts and whether transcription keeps up.
struct TranscribedPiece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
  std::uint64_t engine_ms = 0;
};

// What the interface receives for one finished dictation.
struct TranscribeResponse {
  std::string transcript;
  // How the text was produced: the resident engine or the one-shot fallback.
  std::string command;
  // Time spent transcribing, not the length of the audio.
  std::uint64_t duration_ms = 0;
  // The file a transcription from a file read; empty for a dictation, whose
  // audio never leaves memory.
  std::string audio_path;
  std::optional<std::string> target_app;
  std::optional<std::string> target_bundle_id;
  // The words of the user's vocabulary the model was not given: the list
  // was longer than the model's prompt budget.
  std::vector<std::string> vocabulary_left_out;
  // The transcript as the model gave it, before the user's replacements;
  // empty until they are applied.
  std::optional<std::string> heard;
  // The mode the user chose for the application dictated into; none: the
  // global mode.
  std::optional<std::string> dictation_mode;
  // The pieces of a live transcription, in order; the interface is not sent
  // them (to_json), `dorvel transcribe --live --json` prints them.
  std::vector<TranscribedPiece> pieces;
};

// Keys in snake_case and in this order: transcript, command, duration_ms,
// audio_path, target_app, target_bundle_id (absent targets as null),
// vocabulary_left_out, heard (the transcript when no replacement was
// applied) and dictation_mode (null when none).
Json to_json(const TranscribeResponse& response);

// What a transcription may be watched by besides its result.
struct TranscriptionHooks {
  // Set by another thread to stop the transcription; it then fails with the
  // cancellation text and no fallback runs.
  const std::atomic<bool>* cancel = nullptr;
  // Each segment as the engine decodes it.
  std::function<void(const engine::Segment&)> on_segment;
};

inline constexpr const char* kTranscriptionCancelled = "TRANSCRIPTION_CANCELLED: The transcription was cancelled.";

// One transcription of 16 kHz mono samples: the resident engine first; on
// any failure of that road a one-shot engine does the same work, and only
// when both fail is there an error, which then carries both explanations.
// Up to a minute is one request; longer recordings are cut into overlapping
// windows, silent and suspicious windows skipped. The response names no
// paste target and no file: callers that have them fill them in.
std::expected<TranscribeResponse, std::string> transcribe_recorded_samples(const AppHandle& app, EngineSlot& engine,
                                                                           const TranscriptionSetup& setup,
                                                                           std::span<const float> samples_16k,
                                                                           const TranscriptionChoice& choice,
                                                                           const TranscriptionHooks& hooks = {});

// One piece of a recording that is transcribed while it is made; `context`
// is the text of the pieces before it, which the model is given after the
// prompt so that a sentence across a cut reads as one. The text comes
// without the model's sound annotations (possibly empty).
struct PieceText {
  std::string text;
  std::string command;
  std::vector<std::string> vocabulary_left_out;
};
std::expected<PieceText, std::string> transcribe_piece(const AppHandle& app, EngineSlot& engine,
                                                       const TranscriptionSetup& setup, std::span<const float> samples,
                                                       const TranscriptionChoice& choice, std::string_view context,
                                                       const TranscriptionHooks& hooks = {});

// The prompt as the engine receives it: trimmed, and its end kept from where
// a word begins once it passes what any model can take, so a huge saved
// prompt costs nothing. The engine then fits it to the model's own token
// budget the same way.
std::string bounded_prompt(std::string_view prompt);

}  // namespace dorvel
