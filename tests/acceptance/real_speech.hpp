#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dorvel::testing {

// Real speech for the dictation suites: the ggml-tiny model that
// scripts/fetch-test-models.sh makes and the clips of the speech corpus
// (scripts/make-speech-corpus.sh --subset tests), both named by the test
// command through DORVEL_TEST_TINY_MODEL and DORVEL_TEST_SPEECH. When the
// model hub could not be reached it says why in DORVEL_REAL_SPEECH_UNAVAILABLE,
// and the tests skip with that line.
struct SpeechClip {
  std::string id;
  std::string language;
  std::string text;  // the reference transcript; empty for non-speech
  std::filesystem::path path;
  double seconds = 0;
};

// About 40 s of dictation: sentences of one voice, each followed by a pause
// long enough for live transcription to cut there, as a person stops
// between sentences to think. Played clip by clip (PassagePlayer).
struct Passage {
  std::vector<SpeechClip> sentences;
  std::chrono::milliseconds pause{0};
  std::string text;  // the sentences' references, in order
  double seconds = 0;  // speech and pauses
};

struct RealSpeech {
  std::filesystem::path tiny_model;
  std::filesystem::path corpus;
  // The clip with this id (for example "en-001.espeak-en-us-m1.mic48k").
  SpeechClip clip(const std::string& id) const;
  std::vector<SpeechClip> non_speech() const;
  // The short sentences of `voice` in `variant` (for example "mic48k"),
  // with the pauses that make them a passage of about `seconds`.
  Passage passage(const std::string& voice, const std::string& variant, double seconds = 40) const;
};

// Why real speech cannot be had, or nothing when it can.
std::optional<std::string> real_speech_missing();
const RealSpeech& real_speech();

// Character error rate of `hypothesis` against `reference`, both normalised
// as the accuracy harness does: case folded, punctuation other than
// apostrophes and dots inside words dropped, apostrophes made one, white
// space collapsed.
double character_error_rate(const std::string& reference, const std::string& hypothesis);

// The most a dictation of the tests' clips may get wrong with ggml-tiny,
// per language, set from the accuracy harness's figures for these clips
// (docs/accuracy.md) with room for the virtual microphone's resampling.
double tiny_error_bound(const std::string& language);

}  // namespace dorvel::testing

#define DORVEL_REQUIRE_REAL_SPEECH()                                                         \
  do {                                                                                       \
    if (auto missing = ::dorvel::testing::real_speech_missing()) GTEST_SKIP() << *missing;   \
  } while (0)
