#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/speech_only.hpp"

namespace dorvel::engine {
namespace {

constexpr std::size_t kRate = SpeechOnly::kSamplesPerSecond;
constexpr std::size_t kGap = SpeechOnly::kGapSamples;

// Two seconds whose every sample tells where it was: a piece that came
// from the wrong place, or was taken twice, shows in the values.
std::vector<float> numbered_recording() {
  std::vector<float> recording(2 * kRate);
  for (std::size_t i = 0; i < recording.size(); ++i) recording[i] = static_cast<float>(i + 1);
  return recording;
}

// The samples [from, to) of the numbered recording.
std::vector<float> part(std::size_t from, std::size_t to) {
  std::vector<float> samples;
  for (std::size_t i = from; i < to; ++i) samples.push_back(static_cast<float>(i + 1));
  return samples;
}

TEST(SpeechOnly, KeepsEachStretchOnceInOrderWithASilenceBetween) {
  struct Case {
    const char* name;
    std::vector<SpeechSpan> speech;
    std::vector<std::pair<std::size_t, std::size_t>> kept;  // recording samples, in order
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"two stretches", {{50, 100}, {150, 180}}, {{8000, 16000}, {24000, 28800}}},
      {"one inside the other", {{50, 100}, {60, 90}}, {{8000, 16000}}},
      {"one overlapping the next", {{50, 100}, {80, 120}}, {{8000, 19200}}},
      {"past the end", {{190, 500}}, {{30400, 32000}}},
      {"before the start", {{-20, 10}}, {{0, 1600}}},
      {"empty, backwards and garbage", {{70, 70}, {90, 80}, {nan, nan}, {10, 20}}, {{1600, 3200}}},
      {"nothing", {}, {}},
  };
  const auto recording = numbered_recording();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechOnly speech(recording, c.speech);
    std::vector<float> expected;
    for (const auto& [from, to] : c.kept) {
      if (!expected.empty()) expected.insert(expected.end(), kGap, 0.0f);
      auto samples = part(from, to);
      expected.insert(expected.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(speech.samples(), expected);
    EXPECT_EQ(speech.empty(), c.kept.empty());
  }
}

TEST(SpeechOnly, TellsTimesInTheRecordingsTime) {
  const auto recording = numbered_recording();
  // 0.5-1.0 s and 1.5-1.8 s: joined, the second begins at 0.5 s + 0.1 s of silence.
  SpeechOnly speech(recording, std::vector<SpeechSpan>{{50, 100}, {150, 180}});
  const std::vector<std::pair<std::int64_t, std::int64_t>> times = {
      {0, 50},    // the first stretch's start
      {25, 75},   // inside it
      {50, 100},  // its end
      {55, 100},  // in the silence after it: still its end
      {60, 150},  // the second stretch's start
      {75, 165},  // inside it
      {90, 180},  // its end
      {400, 180}, // past the joined audio
      {-5, 50},
  };
  for (const auto& [joined, expected] : times) EXPECT_EQ(speech.recording_cs(joined), expected) << joined;
  // Without any speech, times are left as they are.
  EXPECT_EQ(SpeechOnly(recording, {}).recording_cs(42), 42);
}

}  // namespace
}  // namespace dorvel::engine
