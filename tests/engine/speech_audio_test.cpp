#include <gtest/gtest.h>

#include "engine/speech_audio.hpp"

namespace dorvel::engine {
namespace {

TEST(SpeechAudio, KeepsTheSpeechInOrderWithABreakBetweenAndTheTailsRunOn) {
  // Sample i holds i + 1, so what was kept shows where it came from.
  std::vector<float> samples(20);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i + 1);
  struct Case {
    const char* what;
    std::vector<SpeechSpan> spans;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"nothing found", {}, {}},
      {"one span: no run-on after the last", {{2, 5}}, {3, 4, 5}},
      {"two spans: the first runs on, then the break", {{2, 5}, {10, 12}}, {3, 4, 5, 6, 0, 0, 11, 12}},
      {"a span past the end is kept within the audio", {{17, 30}}, {18, 19, 20}},
      {"the run-on stops at the end of the audio", {{18, 19}, {19, 25}}, {19, 20, 0, 0, 20}},
      {"an empty or reversed span adds nothing, not even a break", {{4, 4}, {6, 3}, {8, 9}}, {9}},
  };
  for (const auto& c : cases) EXPECT_EQ(speech_audio(samples, c.spans, 1, 2), c.expected) << c.what;
}

}  // namespace
}  // namespace dorvel::engine
