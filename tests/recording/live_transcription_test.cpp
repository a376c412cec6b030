#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "audio/recorded_audio.hpp"
#include "transcription/live_transcription.hpp"
#include "transcription/speech_pieces.hpp"
#include "platform/scripted/scripted_audio_input.hpp"
#include "platform/scripted/scripted_desktop.hpp"
#include "tests/recording/signals.hpp"
#include "tests/support/test_support.hpp"
#include "tests/transcription/engine_fixtures.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;

// Block levels: `speech` blocks loud, `pause` blocks quiet, repeated.
std::vector<float> levels(std::initializer_list<std::pair<std::size_t, float>> runs) {
  std::vector<float> out;
  for (auto [count, level] : runs) out.insert(out.end(), count, level);
  return out;
}

TEST(NextCut, CutsInTheMiddleOfTheFirstPauseAfterTheShortestPiece) {
  struct Case {
    const char* what;
    std::vector<float> blocks;
    std::optional<std::size_t> cut;
  };
  const float loud = 0.05f;
  const float quiet = 0.001f;
  const Case cases[] = {
      {"too little yet", levels({{40, loud}, {10, quiet}}), std::nullopt},
      {"a pause before the shortest piece is passed over", levels({{20, loud}, {8, quiet}, {40, loud}, {10, quiet}, {5, loud}}),
       73},
      {"a pause that may still go on is waited for", levels({{60, loud}, {10, quiet}}), std::nullopt},
      {"a breath is no pause", levels({{60, loud}, {3, quiet}, {20, loud}}), std::nullopt},
      {"the pause level follows a noisy room", levels({{60, 0.2f}, {8, 0.02f}, {10, 0.2f}}), 64},
      {"no pause in the longest piece: its quietest stretch", [&] {
         auto blocks = levels({{300, loud}});
         for (std::size_t i = 250; i < 256; ++i) blocks[i] = 0.02f;
         return blocks;
       }(),
       253},
      {"a pause past the longest piece is not waited for", [&] {
         auto blocks = levels({{320, loud}, {10, quiet}, {5, loud}});
         for (std::size_t i = 250; i < 256; ++i) blocks[i] = 0.02f;
         return blocks;
       }(),
       253},
  };
  for (const auto& c : cases) EXPECT_EQ(next_cut(c.blocks), c.cut) << c.what;
}

TEST(RecordedAudio16k, KeepsSixteenBitSamplesAcrossBlocksAndMeasuresBlocks) {
  RecordedAudio16k audio;
  std::vector<float> samples(40000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i < 20000 ? 0.5f : -2.0f;  // past -1 is clamped
  audio.append(std::span(samples).first(15999));
  audio.append(std::span(samples).subspan(15999));
  EXPECT_EQ(audio.size(), 40000u);
  auto back = audio.copy(19998, 20002);
  EXPECT_EQ(back, (std::vector<float>{16384 / 32767.0f, 16384 / 32767.0f, -1.0f, -1.0f}));
  EXPECT_TRUE(audio.copy(50000, 60000).empty());
  // A copy across two block boundaries, cut at the end, sample for sample.
  RecordedAudio16k ramp;
  std::vector<float> rising(40000);
  for (std::size_t i = 0; i < rising.size(); ++i) rising[i] = static_cast<float>(i % 1000) / 1000.0f;
  ramp.append(rising);
  auto across = ramp.copy(15990, 50000);
  ASSERT_EQ(across.size(), 40000u - 15990u);
  for (std::size_t k = 0; k < across.size(); ++k) ASSERT_NEAR(across[k], rising[15990 + k], 1.0 / 32767) << k;
  auto rms = audio.block_rms(0, 40000, 20000);
  ASSERT_EQ(rms.size(), 2u);
  EXPECT_NEAR(rms[0], 0.5, 1e-4);
  EXPECT_NEAR(rms[1], 1.0, 1e-6);
}

// Phrases of a sine tone with pauses between, at 16 kHz.
std::vector<float> phrases(std::initializer_list<double> seconds, double pause) {
  std::vector<float> out;
  for (double length : seconds) {
    auto tone = testing::sine(static_cast<std::size_t>(length * 16000), 0.2f);
    out.insert(out.end(), tone.begin(), tone.end());
    out.insert(out.end(), static_cast<std::size_t>(pause * 16000), 0.0f);
  }
  return out;
}

TEST(LiveTranscription, TranscribesEachPieceAsItIsCutAndOnlyTheLastAtTheStop) {
  testing::TestApp t;
  auto records = testing::install_fake_engine(
      t, Json{{"answers", {Json{{"text", " One."}}, Json{{"text", " Two."}}, Json{{"text", " Three."}}}}});
  testing::install_model(t, "fast");
  auto audio = std::make_shared<RecordedAudio16k>();
  auto live = LiveTranscription::start(t.app, t.state().engine, t.transcription, audio,
                                       TranscriptionChoice{"fast", false, "en", "A prompt.", true});
  // The user speaks: three phrases with pauses, fed as they would arrive.
  auto speech = phrases({5.0, 5.0, 3.0}, 0.8);
  for (std::size_t at = 0; at < speech.size(); at += 1600) {
    audio->append(std::span(speech).subspan(at, std::min<std::size_t>(1600, speech.size() - at)));
    std::this_thread::sleep_for(5ms);
  }
  // The first two pieces were done while speaking.
  ASSERT_TRUE(testing::eventually([&] { return testing::recorded_requests(records).size() >= 2; }, 10s));
  auto response = live->finish(audio->size(), nullptr);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->transcript, "One. Two. Three.");
  EXPECT_TRUE(response->command.starts_with("live dorvel-engine model=")) << response->command;
  EXPECT_TRUE(response->command.ends_with(" pieces=3")) << response->command;
  auto requests = testing::recorded_requests(records);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["context"], "");
  EXPECT_EQ(requests[1]["context"], "One.");
  EXPECT_EQ(requests[2]["context"], "One. Two.");
  EXPECT_EQ(requests[2]["prompt"], "A prompt.");
  // No sample is lost or sent twice at a cut.
  std::size_t sent = 0;
  for (const auto& request : requests) sent += request["samples"].get<std::size_t>();
  EXPECT_LE(sent, speech.size());
  EXPECT_GE(sent, speech.size() - 2 * 16000);  // the pauses between, at most
  // The pieces say where the cuts fell: in the pauses, each piece starting
  // where the one before ended, the last one at the stop.
  ASSERT_EQ(response->pieces.size(), 3u);
  const std::size_t phrase_ends[] = {5 * 16000, 10 * 16000 + 12800};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_GT(response->pieces[i].end, phrase_ends[i]) << i;
    EXPECT_LT(response->pieces[i].end, phrase_ends[i] + 12800) << i;
    EXPECT_EQ(response->pieces[i + 1].begin, response->pieces[i].end) << i;
    EXPECT_EQ(response->pieces[i].end - response->pieces[i].begin, requests[i]["samples"].get<std::size_t>()) << i;
  }
  EXPECT_EQ(response->pieces.front().begin, 0u);
  EXPECT_EQ(response->pieces.back().end, speech.size());
  EXPECT_EQ(response->pieces[1].text, "Two.");
}

TEST(LiveTranscription, ACancelStopsThePieceUnderWayAndTheStopThenSaysSo) {
  testing::TestApp t;
  auto records = testing::install_fake_engine(t, Json{{"answers", {Json{{"until_cancelled", true}}}}});
  testing::install_model(t, "fast");
  auto audio = std::make_shared<RecordedAudio16k>();
  auto live = LiveTranscription::start(t.app, t.state().engine, t.transcription, audio,
                                       TranscriptionChoice{"fast", false, "en", "", true});
  auto speech = phrases({5.0, 2.0}, 0.8);
  audio->append(speech);
  ASSERT_TRUE(testing::eventually([&] { return !testing::recorded_requests(records).empty(); }, 10s));
  std::atomic<bool> cancel{true};
  EXPECT_EQ(live->finish(audio->size(), &cancel), std::unexpected(std::string(kTranscriptionCancelled)));
}

}  // namespace
}  // namespace dorvel
