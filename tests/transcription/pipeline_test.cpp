#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "audio/samples.hpp"
#include "core/text.hpp"
#include "models/model_files.hpp"
#include "tests/transcription/engine_fixtures.hpp"
#include "transcription/limits.hpp"
#include "transcription/pipeline.hpp"
#include "transcription/vocabulary_prompt.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;
using testing::install_fake_engine;
using testing::install_model;
using testing::recorded_engine_pids;
using testing::recorded_requests;
using testing::TestApp;
using testing::test_whisper_dir;

Json answers(std::initializer_list<const char*> texts) {
  Json list = Json::array();
  for (const char* text : texts) list.push_back(Json{{"text", text}});
  return Json{{"answers", list}};
}

TranscriptionChoice choice(const char* model, bool gpu = true, const char* language = "uk", const char* prompt = "") {
  return TranscriptionChoice{model, gpu, language, prompt};
}

std::expected<TranscribeResponse, std::string> transcribe(TestApp& t, const std::vector<float>& samples,
                                                          const TranscriptionChoice& c,
                                                          const TranscriptionHooks& hooks = {}) {
  return transcribe_recorded_samples(t.app, t.state().engine, t.transcription, samples, c, hooks);
}

TEST(TranscribeRecordedSamples, UpToTheLimitTheSamplesGoToTheEngineInOneRequest) {
  TestApp t;
  auto records = install_fake_engine(t, answers({" Hello world.\n"}));
  auto model = install_model(t, "quality");
  auto samples = testing::sine(960015, 0.1f);

  auto response = transcribe(t, samples, choice("quality", true, "uk", "  a prompt  "));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->transcript, "Hello world.");
  EXPECT_EQ(response->command, fmt::format("dorvel-engine model={} language=uk gpu=true cached=true", model.string()));
  auto requests = recorded_requests(records);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["samples"], 960015);
  EXPECT_EQ(requests[0]["language"], "uk");
  EXPECT_EQ(requests[0]["prompt"], "a prompt");
  EXPECT_FLOAT_EQ(requests[0]["first_sample"].get<float>(), samples[0]);

  Json json = to_json(*response);
  EXPECT_EQ(json.dump(), fmt::format(R"({{"transcript":"Hello world.","command":{},"duration_ms":{},"audio_path":"",)"
                                     R"("target_app":null,"target_bundle_id":null,"vocabulary_left_out":[],)"
                                     R"("heard":"Hello world.","dictation_mode":null}})",
                                     Json(response->command).dump(), response->duration_ms));
  response->target_app = "Text Editor";
  EXPECT_EQ(to_json(*response)["target_app"], "Text Editor");
}

TEST(TranscribeRecordedSamples, OneSampleMoreIsCutIntoThreeOverlappingWindows) {
  TestApp t;
  auto records = install_fake_engine(t, answers({" First window text.", " Second window text.", " Third window text."}));
  auto model = install_model(t, "fast");
  std::vector<float> samples = testing::sine(960016, 0.1f);
  // Each window's first sample tells which stretch of the recording it is.
  for (std::size_t start : {0u, 376000u, 752000u}) samples[start] = 0.5f + start / 1e7f;

  auto response = transcribe(t, samples, choice("fast", false, "EN"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->transcript, "First window text.\nSecond window text.\nThird window text.");
  EXPECT_EQ(response->command, fmt::format("chunked dorvel-engine model={} language=en gpu=false chunks=3 used=3 "
                                           "skipped_silent=0 skipped_suspicious=0",
                                           model.string()));
  auto requests = recorded_requests(records);
  ASSERT_EQ(requests.size(), 3u);
  const std::size_t sizes[] = {400000, 400000, 208016};
  const std::size_t starts[] = {0, 376000, 752000};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i]["samples"], sizes[i]);
    EXPECT_FLOAT_EQ(requests[i]["first_sample"].get<float>(), samples[starts[i]]) << "window " << i;
  }
  EXPECT_EQ(recorded_engine_pids(records).size(), 1u) << "one resident engine serves every window";
}

TEST(TranscribeRecordedSamples, ALongSilentRecordingSendsNothing) {
  TestApp t;
  auto records = install_fake_engine(t);
  install_model(t, "fast");
  auto response = transcribe(t, std::vector<float>(960016, 0.0f), choice("fast"));
  EXPECT_EQ(response, std::unexpected(std::string("NO_SPEECH: Long recording did not contain transcribable speech chunks "
                                                  "(3 chunks, skipped silent 3, skipped suspicious 0).")));
  EXPECT_TRUE(recorded_requests(records).empty());
}

// Three windows whose own stretches are loud, softly bursting (audible, but
// quiet overall) and loud; the stretches they share are silent.
std::vector<float> loud_soft_loud() {
  // The offsets follow the window layout: the windows cover 0 to 400000, 376000 to 776000 and
  // 752000 to 960016. Leaving 376000 to 400000 and 752000 to 776000 at zero keeps loud audio out
  // of the middle window, which would otherwise not be quiet. If the window size or overlap
  // changes, these numbers have to change with it.
  std::vector<float> samples(960016, 0.0f);
  auto loud = testing::sine(960016, 0.1f);
  std::copy(loud.begin(), loud.begin() + 376000, samples.begin());
  std::copy(loud.begin() + 776000, loud.end(), samples.begin() + 776000);
  auto burst = testing::sine(2000, 0.02f);
  // Nine bursts start at 410000, 450000 and so on up to 730000. They fill 18000 of the middle
  // window's 400000 samples: enough to be heard in places, too little to raise the window's
  // overall level much.
  for (std::size_t at = 410000; at + burst.size() < 752000; at += 40000) {
    std::copy(burst.begin(), burst.end(), samples.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return samples;
}

TEST(TranscribeRecordedSamples, ShortTextsOfQuietWindowsAndRepeatsAreDropped) {
  struct Case {
    std::initializer_list<const char*> answers;
    const char* transcript;
    std::size_t used;
    std::size_t suspicious;
  };
  const Case cases[] = {
      // A two-word text is kept from a loud window but not from the quiet one;
      // the third window only repeats the first one's text.
      {{" Hello there.", " Thanks.", " Hello there."}, "Hello there.", 1, 1},
      // More words from the quiet window are believed; an empty text is not.
      {{" Hello there.", " Thanks for watching, everyone.", "  \n"}, "Hello there.\nThanks for watching, everyone.", 2, 1},
      // Only the immediately preceding text counts as a repeat.
      {{" Hello there.", " Thanks for watching, everyone.", " Hello there."},
       "Hello there.\nThanks for watching, everyone.\nHello there.", 3, 0},
  };
  for (const Case& c : cases) {
    TestApp t;
    install_fake_engine(t, answers(c.answers));
    auto model = install_model(t, "fast");
    auto response = transcribe(t, loud_soft_loud(), choice("fast"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->transcript, c.transcript);
    EXPECT_EQ(response->command,
              fmt::format("chunked dorvel-engine model={} language=uk gpu=true chunks=3 used={} skipped_silent=0 "
                          "skipped_suspicious={}",
                          model.string(), c.used, c.suspicious));
  }
}

TEST(TranscribeRecordedSamples, ATranscriptOfSoundAnnotationsOnlyIsNoSpeech) {
  TestApp t;
  install_fake_engine(t, answers({" [Music]", " [BELL RINGING] Hello there."}));
  install_model(t, "fast");
  EXPECT_EQ(transcribe(t, testing::sine(16000, 0.1f), choice("fast")),
            std::unexpected(std::string("NO_SPEECH: Only sounds that are not speech were heard: [Music]")));
  auto response = transcribe(t, testing::sine(16000, 0.1f), choice("fast"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->transcript, "Hello there.");
}

TEST(TranscribeRecordedSamples, AMissingModelIsReportedBeforeAnythingRuns) {
  TestApp t;
  auto records = install_fake_engine(t);
  auto samples = testing::sine(16000, 0.1f);
  EXPECT_EQ(transcribe(t, samples, choice("max")),
            std::unexpected("Model file does not exist: " +
                            (test_whisper_dir(t) / "models" / "ggml-large-v3-q5_0.bin").string()));
  EXPECT_EQ(transcribe(t, samples, choice("huge")), std::unexpected(std::string("Unsupported model key: huge")));
  EXPECT_TRUE(recorded_engine_pids(records).empty());
}

TEST(TranscribeRecordedSamples, AResidentEngineThatFailsIsReplacedByAOneShotEngine) {
  struct Case {
    const char* what;
    Json first;  // the resident engine's answer
  };
  const Case cases[] = {
      {"refuses", Json{{"failure", {{"code", 4}, {"message", "whisper.cpp could not transcribe the audio"}}}}},
      {"exits", Json{{"exit", 9}}},
      {"sends garbage", Json{{"garbage", true}}},
  };
  for (const auto& c : cases) {
    TestApp t;
    auto records = install_fake_engine(t, Json{{"answers", {c.first, Json{{"text", " From the one-shot engine."}}}}});
    auto model = install_model(t, "fast");
    auto response = transcribe(t, testing::sine(16000, 0.1f), choice("fast", false, "en"));
    ASSERT_TRUE(response) << c.what << ": " << response.error();
    EXPECT_EQ(response->transcript, "From the one-shot engine.") << c.what;
    EXPECT_EQ(response->command, fmt::format("dorvel-engine one-shot model={} language=en gpu=false", model.string()))
        << c.what;
    auto pids = recorded_engine_pids(records);
    ASSERT_EQ(pids.size(), 2u) << c.what;
    // The one-shot engine is gone once it answered.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(testing::process_exists(pids[1])) << c.what;
  }
}

TEST(TranscribeRecordedSamples, WhenBothEnginesFailTheErrorCarriesBothCauses) {
  TestApp t;
  install_fake_engine(t, Json{{"answers", {Json{{"failure", {{"code", 4}, {"message", "first cause"}}}},
                                            Json{{"failure", {{"code", 4}, {"message", "second cause"}}}}}}});
  install_model(t, "fast");
  auto response = transcribe(t, testing::sine(16000, 0.1f), choice("fast"));
  EXPECT_EQ(response, std::unexpected(std::string(
                          "Persistent engine failed:\nfirst cause\n\nOne-shot engine fallback also failed:\nsecond cause")));

  // A poisoned engine lock counts as a failure of the resident road.
  t.state().engine.poison_for_test();
  response = transcribe(t, testing::sine(16000, 0.1f), choice("fast"));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().starts_with("Persistent engine failed:\nWhisper server lock was poisoned\n\n"))
      << response.error();
}

TEST(TranscribeRecordedSamples, ACancelStopsTheTranscriptionAtOnceWithoutAFallback) {
  TestApp t;
  auto records = install_fake_engine(t, Json{{"answers", {Json{{"until_cancelled", true}}}}});
  install_model(t, "fast");
  std::atomic<bool> cancel{false};
  TranscriptionHooks hooks;
  hooks.cancel = &cancel;
  std::optional<std::chrono::steady_clock::time_point> cancelled_at;
  std::thread canceller([&] {
    while (recorded_requests(records).empty()) std::this_thread::sleep_for(5ms);
    cancelled_at = std::chrono::steady_clock::now();
    cancel = true;
  });
  auto response = transcribe(t, testing::sine(16000, 0.1f), choice("fast"), hooks);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_EQ(response, std::unexpected(std::string(kTranscriptionCancelled)));
  EXPECT_LT(ended - *cancelled_at, 1s);
  EXPECT_EQ(recorded_engine_pids(records).size(), 1u) << "no one-shot engine after a cancel";
  // The engine is still there for the next dictation.
  auto slot = t.state().engine.lock();
  ASSERT_TRUE(slot && **slot);
  EXPECT_TRUE((**slot)->process()->running());
}

TEST(TranscribeRecordedSamples, SegmentsReachTheHookAsTheEngineSendsThem) {
  TestApp t;
  install_fake_engine(t, Json{{"answers", {Json{{"segments", {" One.", " Two."}}, {"text", " One. Two."}}}}});
  install_model(t, "fast");
  std::vector<std::string> segments;
  TranscriptionHooks hooks;
  hooks.on_segment = [&](const engine::Segment& segment) { segments.push_back(segment.text); };
  auto response = transcribe(t, testing::sine(16000, 0.1f), choice("fast"), hooks);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(segments, (std::vector<std::string>{" One.", " Two."}));
  EXPECT_EQ(response->transcript, "One. Two.");
}

TEST(TranscribeRecordedSamples, ATranscriptionEndsAtItsDeadlineHoweverItsPartsStall) {
  TestApp t;
  t.transcription.limits.transcription = 1s;
  // Both engines take their time; neither is waited for past the limit.
  install_fake_engine(t, Json{{"answers", {Json{{"delay_ms", 60000}}}}});
  install_model(t, "fast");
  const auto started = std::chrono::steady_clock::now();
  auto response = transcribe(t, testing::sine(16000, 0.1f), choice("fast"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(response, std::unexpected(std::string(
                          "Persistent engine failed:\ndorvel-engine did not finish within the transcription's time "
                          "limit\n\nOne-shot engine fallback also failed:\nthe engine was not asked: the transcription's "
                          "time limit was reached")));
}

TEST(BoundedPrompt, IsTrimmedAndKeepsItsEndFromAWordStartPastWhatAnyModelTakes) {
  EXPECT_EQ(bounded_prompt("  a prompt \n"), "a prompt");
  std::string huge;
  while (huge.size() < 10 * 1024 * 1024) huge += "слово word ";
  huge += "the end";
  std::string cut = bounded_prompt(huge);
  EXPECT_LE(cut.size(), engine::kMaxTextBytes);
  EXPECT_GT(cut.size(), engine::kMaxTextBytes - 16);
  EXPECT_TRUE(cut.starts_with("слово") || cut.starts_with("word")) << cut.substr(0, 20);
  EXPECT_TRUE(cut.ends_with("the end"));
  EXPECT_TRUE(is_valid_utf8(cut));
}

TEST(VocabularyPrompt, TheUsersWordsFollowThePromptFirstOfTheListLast) {
  const std::vector<std::string> words = {"Dorvel", " Оксана ", "dorvel", "", "pull request"};
  ComposedPrompt composed = compose_prompt("  Base prompt. Hint. ", words);
  EXPECT_EQ(composed.text, "Base prompt. Hint. pull request, Оксана, Dorvel.");
  EXPECT_TRUE(vocabulary_left_out(composed, std::nullopt).empty());
  EXPECT_TRUE(vocabulary_left_out(composed, composed.text.size()).empty());
  // The engine keeps the prompt's end from a word start: a word cut in two
  // was not given either.
  EXPECT_EQ(vocabulary_left_out(composed, std::string_view("Оксана, Dorvel.").size()),
            std::vector<std::string>{"pull request"});
  EXPECT_EQ(vocabulary_left_out(composed, std::string_view("request, Оксана, Dorvel.").size()),
            std::vector<std::string>{"pull request"});
  EXPECT_EQ(vocabulary_left_out(composed, std::string_view("Dorvel.").size()),
            (std::vector<std::string>{"Оксана", "pull request"}));
  EXPECT_EQ(compose_prompt(" Only the prompt ", {}).text, "Only the prompt");
  EXPECT_EQ(compose_prompt("", std::vector<std::string>{"Acme Inc."}).text, "Acme Inc.");

  // Past what the engine reads, the words at the end of the list are not
  // written at all, and say so; a huge prompt gives way before any word.
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("term" + std::to_string(i));
  ComposedPrompt bounded = compose_prompt(std::string(engine::kMaxTextBytes, 'x') + " tail", many);
  EXPECT_LE(bounded.text.size(), engine::kMaxTextBytes);
  EXPECT_TRUE(bounded.text.ends_with("term1, term0."));
  ASSERT_FALSE(bounded.not_written.empty());
  EXPECT_EQ(bounded.not_written.back(), "term999");
  EXPECT_EQ(bounded.terms.size() + bounded.not_written.size(), many.size());
  EXPECT_EQ(vocabulary_left_out(bounded, bounded.text.size()), bounded.not_written);
}

TEST(TranscribeRecordedSamples, TheVocabularyReachesTheEngineAndWhatItCouldNotHoldIsNamed) {
  TestApp t;
  // The model took only the last 16 bytes: "Оксана, Dorvel." is 21.
  auto records = install_fake_engine(t, Json{{"answers", {Json{{"text", " Оксана і Dorvel"}, {"prompt_bytes_used", 16}}}}});
  install_model(t, "fast");
  TranscriptionChoice c = choice("fast", false, "uk", "Prompt.");
  c.vocabulary = {"Dorvel", "Оксана"};
  auto response = transcribe(t, testing::sine(32000, 0.1f), c);
  ASSERT_TRUE(response) << response.error();
  auto requests = recorded_requests(records);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["prompt"], "Prompt. Оксана, Dorvel.");
  EXPECT_EQ(response->vocabulary_left_out, std::vector<std::string>{"Оксана"});
  EXPECT_EQ(to_json(*response)["vocabulary_left_out"], Json::parse(R"(["Оксана"])"));
}

}  // namespace
}  // namespace dorvel
