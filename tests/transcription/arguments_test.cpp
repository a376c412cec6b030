#include <cmath>

#include <gtest/gtest.h>

#include "transcription/arguments.hpp"
#include "transcription/presets.hpp"
#include "transcription/engine_manager.hpp"
#include "transcription/speech_gate.hpp"
#include "transcription/windows.hpp"

namespace dorvel {
namespace {

TEST(NormalizeTranscriptionLanguage, OnlyEnglishStaysEnglish) {
  // Case and surrounding white space, the no-break space included, do not matter. Whatever is not
  // exactly "en" after that becomes "uk", even "english", "auto" and the empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"en", "en"}, {"EN", "en"}, {" en ", "en"}, {"\u00a0En\n", "en"}, {"uk", "uk"},
      {"de", "uk"}, {"auto", "uk"}, {"", "uk"},   {"english", "uk"},   {"e n", "uk"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_transcription_language(input), expected) << '"' << input << '"';
  }
}

TEST(ShellishArgs, QuotesWhatIsNotPlain) {
  std::vector<std::string> args = {"-m",
                                   "/home/me/Application Support/ggml.bin",
                                   "",
                                   "it's",
                                   "a_b-c.d/E9",
                                   "$HOME",
                                   "ї"};
  // The empty argument adds nothing but its separator, hence the two spaces before 'it'\''s', so
  // the result cannot be split back into the same list. A single quote closes the quoted part, is
  // escaped, and opens it again. Letters outside ASCII are quoted too.
  EXPECT_EQ(shellish_args(args),
            "-m '/home/me/Application Support/ggml.bin'  'it'\\''s' a_b-c.d/E9 '$HOME' 'ї'");
  EXPECT_EQ(shellish_args(std::vector<std::string>{}), "");
}

TEST(EngineThreads, AreCappedAtFour) {
  const std::pair<std::optional<unsigned>, unsigned> cases[] = {{10, 4}, {4, 4}, {2, 2}, {1, 1}, {std::nullopt, 4}, {0, 4}};
  for (const auto& [available, expected] : cases) EXPECT_EQ(whisper_thread_count(available), expected);
}

TEST(PresetModel, MapsSavedPresetsToModelAndGpu) {
  // "balanced" and "cool" share a model and differ in GPU use alone. An unknown preset is treated
  // like "quality".
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"maxAccuracy", "max", true}, {"quality", "quality", true}, {"balancedPlus", "medium", true},
      {"balanced", "fast", true},   {"cool", "fast", false},      {"unknown", "quality", true},
  };
  for (const auto& [preset, key, gpu] : cases) {
    EXPECT_EQ(preset_model(preset).model_key, key) << preset;
    EXPECT_EQ(preset_model(preset).use_gpu, gpu) << preset;
  }
}

TEST(TranscriptionWindows, CutLongRecordingsIntoOverlappingWindows) {
  // Windows are 400000 samples long and start 376000 apart, so neighbours share 24000 samples, 1.5
  // s at 16 kHz. The third would run from 752000 to 1152000 and is cut at the recording's end,
  // 960016.
  auto windows = transcription_windows(960016);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0].begin, 0u);
  EXPECT_EQ(windows[0].end, 400000u);
  EXPECT_EQ(windows[1].begin, 376000u);
  EXPECT_EQ(windows[1].end, 776000u);
  EXPECT_EQ(windows[2].begin, 752000u);
  EXPECT_EQ(windows[2].end, 960016u);
  // A recording that ends exactly at a window's end needs no further window.
  EXPECT_EQ(transcription_windows(776000).size(), 2u);
  // The second window ends at 376000 + 400000 = 776000, so a single sample more calls for a third.
  EXPECT_EQ(transcription_windows(776001).size(), 3u);
}

TEST(SpeechGate, EveryThresholdCountsAndNotANumberFails) {
  // These figures lie just on the passing side of the limits: rms 0.0018 passes and 0.00179 does
  // not. Peak is not varied below.
  AudioStats speech{.speech_windows = 3, .rms = 0.0018f, .peak = 0.5f, .window_rms = 0.007f, .active = 0.02f};
  EXPECT_TRUE(passes_speech_gate(speech));
  // Works on a copy with one figure changed, so a rejection can be put down to that figure.
  auto with = [&](auto change) {
    AudioStats stats = speech;
    change(stats);
    return passes_speech_gate(stats);
  };
  EXPECT_FALSE(with([](AudioStats& s) { s.speech_windows = 2; }));
  EXPECT_FALSE(with([](AudioStats& s) { s.rms = 0.00179f; }));
  EXPECT_FALSE(with([](AudioStats& s) { s.window_rms = 0.0069f; }));
  EXPECT_FALSE(with([](AudioStats& s) { s.active = 0.0199f; }));
  // Comparisons with NaN are false, so a gate that rejects on "rms < limit" would let it through.
  // The gate has to ask whether the value reaches the limit.
  EXPECT_FALSE(with([](AudioStats& s) { s.rms = std::nanf(""); }));
}

TEST(SpeechGate, NoSpeechMessageShowsTheStatistics) {
  AudioStats stats{.speech_windows = 2, .rms = 0.001234567f, .peak = 0.5f, .window_rms = 0.25f, .active = 0.12345f};
  EXPECT_EQ(no_speech_detected_message("Built-in Microphone", stats),
            "NO_SPEECH: No speech detected from Built-in Microphone. The microphone stream produced audio buffers, but "
            "the signal did not look like speech (rms 0.001235, peak 0.500000, window_rms 0.250000, active 0.1235, "
            "speech_windows 2). Check the desktop's sound settings and the selected default input device.");
  EXPECT_EQ(no_speech_in_file_message("/home/me/notes\x1b[2J.wav", stats),
            "NO_SPEECH: No speech detected in notes\\u001b[2J.wav: the file holds no sound that looks like speech (rms "
            "0.001235, peak 0.500000, window_rms 0.250000, active 0.1235, speech_windows 2).");
}

TEST(SpeechGate, ShortTextsFromQuietWindowsAreSuspicious) {
  // Each variant below lowers one figure of the loud window, and one is enough for suspicion. The
  // lowered figures still exceed what the speech gate accepts, so this check also covers windows
  // that got past it.
  AudioStats loud{.speech_windows = 50, .rms = 0.05f, .peak = 0.5f, .window_rms = 0.07f, .active = 0.5f};
  AudioStats quiet = loud;
  quiet.rms = 0.0035f;
  AudioStats sparse = loud;
  sparse.speech_windows = 4;
  AudioStats inactive = loud;
  inactive.active = 0.031f;
  // An empty text is suspicious however loud the window was.
  EXPECT_TRUE(is_suspicious_window_text("", loud));
  EXPECT_FALSE(is_suspicious_window_text("Thanks.", loud));
  for (const auto& stats : {quiet, sparse, inactive}) {
    EXPECT_TRUE(is_suspicious_window_text("Thanks.", stats));
    EXPECT_TRUE(is_suspicious_window_text("Thank you.", stats));
    // More words than the bare thanks clear the text, even in a weak window.
    EXPECT_FALSE(is_suspicious_window_text("Thank you all.", stats));
  }
}

}  // namespace
}  // namespace dorvel
