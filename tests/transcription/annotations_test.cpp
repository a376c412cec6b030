#include <gtest/gtest.h>

#include "transcription/annotations.hpp"

namespace dorvel {
namespace {

TEST(RemoveSoundAnnotations, TakesOutWhatWhisperWritesForSoundsAndKeepsTheWords) {
  struct Case {
    const char* transcript;
    const char* text;
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"[Music]", "", {"[Music]"}},
      {" [BELL RINGING]", "", {"[BELL RINGING]"}},
      {"[витерка]", "", {"[витерка]"}},
      {"(upbeat music) ♪ ♪", "", {"(upbeat music)", "\u266a", "\u266a"}},
      {"Hello there. [laughs] How are you?", "Hello there. How are you?", {"[laughs]"}},
      {"Hello [applause], everyone.", "Hello, everyone.", {"[applause]"}},
      // Words in brackets that are longer than an annotation are speech.
      {"Call (the one from the meeting last week about the budget) now.",
       "Call (the one from the meeting last week about the budget) now.", {}},
      // Brackets written against a word are code the user dictated.
      {"Use the array a[i] and f(x).", "Use the array a[i] and f(x).", {}},
      {"An unclosed [bracket stays.", "An unclosed [bracket stays.", {}},
      {"Nothing to take out.", "Nothing to take out.", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    auto cleaned = remove_sound_annotations(c.transcript);
    EXPECT_EQ(cleaned.removed, c.removed) << c.transcript;
    EXPECT_EQ(cleaned.text, c.text) << c.transcript;
  }
}

}  // namespace
}  // namespace dorvel
