#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "audio/samples.hpp"
#include "app/app_state.hpp"
#include "tests/transcription/engine_fixtures.hpp"
#include "transcription/arguments.hpp"
#include "transcription/file_transcription.hpp"
#include "models/model_files.hpp"
#include "transcription/limits.hpp"
#include "transcription/pipeline.hpp"

namespace dorvel {
namespace {

using testing::install_fake_cli;
using testing::install_fake_server;
using testing::install_model;
using testing::recorded_inference_requests;
using testing::TestApp;
using testing::test_whisper_dir;

Json answers(std::initializer_list<const char*> texts) {
  Json list = Json::array();
  for (const char* text : texts) list.push_back(Json{{"status", 200}, {"body", text}});
  return Json{{"inference", list}};
}

// The WAV bytes of a recorded inference request's file part.
std::string uploaded_wav(const std::string& request) {
  auto start = request.find("Content-Type: audio/wav\r\n\r\n");
  auto end = request.find("\r\n--" + fmt::format("quillet-{}", ::getpid()) + "\r\nContent-Disposition: form-data; name=\"language\"");
  if (start == std::string::npos || end == std::string::npos) return {};
  start += 27;
  return request.substr(start, end - start);
}

std::size_t wav_sample_count(const std::string& wav) { return wav.size() < 44 ? 0 : (wav.size() - 44) / 2; }

// Points the temporary directory at a folder of the test, so the window
// files the pipeline writes there can be seen.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir);
    const char* old = std::getenv("TMPDIR");
    if (old) old_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // WAV files in the private folder the pipeline keeps there.
  std::size_t wav_files() const {
    std::size_t count = 0;
    auto private_dir = dir_ / fmt::format("dorvel-{}", ::geteuid());
    if (!std::filesystem::exists(private_dir)) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(private_dir)) count += entry.path().extension() == ".wav";
    return count;
  }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

struct Recording {
  std::vector<float> samples;
  std::filesystem::path wav;
};

Recording write_recording(const TestApp& t, std::vector<float> samples) {
  Recording recording{std::move(samples), t.root.path() / "recording.wav"};
  EXPECT_TRUE(write_mono_wav(recording.wav, recording.samples));
  return recording;
}

std::uint16_t server_port(const TestApp& t) {
  auto slot = t.state().whisper_server.lock();
  return slot && (*slot)->has_value() ? (**slot)->port : 0;
}

TEST(TranscribeRecordedSamples, UpToTheLimitTheCallersFileGoesToTheServerWhole) {
  TestApp t;
  auto records = install_fake_server(t, answers({" Hello world.\n"}));
  auto model = install_model(t, "quality");
  auto recording = write_recording(t, testing::sine(960015, 0.1f));

  auto response = transcribe_recorded_samples(t.app, t.state().whisper_server, t.transcription, recording.samples, recording.wav, "quality", true, "uk", "",
                                              "Text Editor", "org.gnome.TextEditor");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->transcript, "Hello world.");
  EXPECT_EQ(response->command,
            fmt::format("whisper-server http://127.0.0.1:{}/<private>/inference model={} language=uk gpu=true cached=true",
                        server_port(t), model.string()));
  auto requests = recorded_inference_requests(records);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(uploaded_wav(requests[0]), testing::read_file(recording.wav));

  Json json = to_json(*response);
  EXPECT_EQ(json.dump(), fmt::format(R"({{"transcript":"Hello world.","command":{},"duration_ms":{},"audio_path":{},)"
                                     R"("target_app":"Text Editor","target_bundle_id":"org.gnome.TextEditor"}})",
                                     Json(response->command).dump(), response->duration_ms,
                                     Json(recording.wav.string()).dump()));
  response->target_app.reset();
  EXPECT_TRUE(to_json(*response)["target_app"].is_null());
}

TEST(TranscribeRecordedSamples, OneSampleMoreIsCutIntoThreeOverlappingWindows) {
  TestApp t;
  ScopedTmpDir tmp(t.root.path() / "tmp");
  auto records = install_fake_server(t, answers({" First window text.", " Second window text.", " Third window text."}));
  auto model = install_model(t, "fast");
  auto recording = write_recording(t, testing::sine(960016, 0.1f));

  auto response = transcribe_recorded_samples(t.app, t.state().whisper_server, t.transcription, recording.samples, recording.wav, "fast", false, "EN", "", {}, {});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->transcript, "First window text.\nSecond window text.\nThird window text.");
  EXPECT_EQ(response->command, fmt::format("chunked whisper-server model={} language=en gpu=false chunks=3 used=3 "
                                           "skipped_silent=0 skipped_suspicious=0",
                                           model.string()));
  EXPECT_EQ(response->audio_path, recording.wav.string());

  auto requests = recorded_inference_requests(records);
  ASSERT_EQ(requests.size(), 3u);
  const std::size_t expected_sizes[] = {400000, 400000, 208016};
  const std::size_t starts[] = {0, 376000, 752000};
  for (std::size_t i = 0; i < 3; ++i) {
    std::string wav = uploaded_wav(requests[i]);
    EXPECT_EQ(wav_sample_count(wav), expected_sizes[i]);
    // Each window carries its own stretch of the recording.
    std::string whole = testing::read_file(recording.wav);
    EXPECT_EQ(wav.substr(44, 64), whole.substr(44 + 2 * starts[i], 64)) << "window " << i;
  }
  EXPECT_EQ(tmp.wav_files(), 0u) << "window files must be deleted";
  EXPECT_TRUE(std::filesystem::exists(recording.wav));
}

TEST(TranscribeRecordedSamples, ALongSilentRecordingSendsNothing) {
  TestApp t;
  auto records = install_fake_server(t);
  install_model(t, "fast");
  auto recording = write_recording(t, std::vector<float>(960016, 0.0f));
  auto response = transcribe_recorded_samples(t.app, t.state().whisper_server, t.transcription, recording.samples, recording.wav, "fast", true, "uk", "", {}, {});
  EXPECT_EQ(response, std::unexpected(std::string("NO_SPEECH: Long recording did not contain transcribable speech chunks "
                                                  "(3 chunks, skipped silent 3, skipped suspicious 0).")));
  EXPECT_TRUE(recorded_inference_requests(records).empty());
}

// Three windows whose own stretches are loud, softly bursting (audible, but
// quiet overall) and loud; the stretches they share are silent.
std::vector<float> loud_soft_loud() {
  std::vector<float> samples(960016, 0.0f);
  auto loud = testing::sine(960016, 0.1f);
  std::copy(loud.begin(), loud.begin() + 376000, samples.begin());
  std::copy(loud.begin() + 776000, loud.end(), samples.begin() + 776000);
  auto burst = testing::sine(2000, 0.02f);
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
    install_fake_server(t, answers(c.answers));
    auto model = install_model(t, "fast");
    auto recording = write_recording(t, loud_soft_loud());
    auto response = transcribe_recorded_samples(t.app, t.state().whisper_server, t.transcription, recording.samples, recording.wav, "fast", true, "uk", "", {}, {});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->transcript, c.transcript);
    EXPECT_EQ(response->command,
              fmt::format("chunked whisper-server model={} language=uk gpu=true chunks=3 used={} skipped_silent=0 "
                          "skipped_suspicious={}",
                          model.string(), c.used, c.suspicious));
  }
}

TEST(TranscribeRecordedSamples, AMissingModelIsReportedBeforeAnythingRuns) {
  TestApp t;
  auto records = install_fake_server(t);
  auto recording = write_recording(t, testing::sine(16000, 0.1f));
  auto response = transcribe_recorded_samples(t.app, t.state().whisper_server, t.transcription, recording.samples, recording.wav, "max", true, "uk", "", {}, {});
  EXPECT_EQ(response, std::unexpected("Model file does not exist: " +
                                      (test_whisper_dir(t) / "models" / "ggml-large-v3-q5_0.bin").string()));
  EXPECT_EQ(transcribe_recorded_samples(t.app, t.state().whisper_server, t.transcription, recording.samples, recording.wav, "huge", true, "uk", "", {}, {}),
            std::unexpected(std::string("Unsupported model key: huge")));
  EXPECT_TRUE(testing::recorded_server_argvs(records).empty());
}

TEST(TranscribeAudioWithFallback, AFailingServerFallsBackToWhisperCli) {
  TestApp t;
  install_fake_server(t, Json{{"inference", Json::array({Json{{"status", 500}, {"body", "boom"}}})}});
  auto model = install_model(t, "fast");
  auto args_file = t.root.path() / "cli-args.txt";
  install_fake_cli(t, "[00:00:00.000 --> 00:00:02.000]   Hello from the CLI.\n", 0, args_file);
  auto recording = write_recording(t, testing::sine(16000, 0.1f));

  auto outcome = transcribe_audio_with_fallback(t.app, t.state().whisper_server, t.transcription, test_whisper_dir(t), model, recording.wav, "fast", false, "en", "");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->transcript, "Hello from the CLI.");
  std::vector<std::string> expected_args = {"-ng", "-l", "en", "-m", model.string(), "-f", recording.wav.string()};
  EXPECT_EQ(testing::read_lines(args_file), expected_args);
  EXPECT_EQ(outcome->command,
            (test_whisper_dir(t) / "build/bin/whisper-cli").string() + " " + shellish_args(expected_args));

  // With the GPU there is no "-ng"; a prompt goes last, untrimmed.
  ASSERT_TRUE(transcribe_audio_with_fallback(t.app, t.state().whisper_server, t.transcription, test_whisper_dir(t), model, recording.wav, "fast", true, "uk", " a b "));
  EXPECT_EQ(testing::read_lines(args_file), (std::vector<std::string>{"-l", "uk", "-m", model.string(), "-f",
                                                                      recording.wav.string(), "--prompt", " a b "}));
}

TEST(TranscribeAudioWithFallback, AHangingServerFallsBackAfterTheReadLimit) {
  TestApp t;
  t.transcription.limits =
      TranscriptionLimits{.server_start = std::chrono::seconds(5), .inference_read = std::chrono::milliseconds(300)};
  install_fake_server(t, Json{{"inference", Json::array({Json{{"hang", true}}})}});
  auto model = install_model(t, "fast");
  install_fake_cli(t, "no time stamps here\n", 0, t.root.path() / "args.txt");
  auto recording = write_recording(t, testing::sine(16000, 0.1f));
  auto outcome = transcribe_audio_with_fallback(t.app, t.state().whisper_server, t.transcription, test_whisper_dir(t), model, recording.wav, "fast", true, "uk", "");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->transcript, "no time stamps here");
}

TEST(TranscribeAudioWithFallback, WhenBothFailTheErrorCarriesBothCauses) {
  TestApp t;
  auto model = install_model(t, "fast");
  auto recording = write_recording(t, testing::sine(16000, 0.1f));
  auto outcome = transcribe_audio_with_fallback(t.app, t.state().whisper_server, t.transcription, test_whisper_dir(t), model, recording.wav, "fast", true, "uk", "");
  auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(outcome, std::unexpected(fmt::format(
                         "Persistent whisper-server failed:\nwhisper-server was not found. Checked bundled sidecar {} and "
                         "dev path {}.\n\nCLI fallback also failed:\nwhisper-cli was not found at {}. Build whisper.cpp first.",
                         (exe_dir / "whisper-server").string(), (test_whisper_dir(t) / "build/bin/whisper-server").string(),
                         (test_whisper_dir(t) / "build/bin/whisper-cli").string())));

  // A poisoned server lock counts as a server failure.
  t.state().whisper_server.poison_for_test();
  install_fake_cli(t, "", 3, t.root.path() / "args.txt");
  outcome = transcribe_audio_with_fallback(t.app, t.state().whisper_server, t.transcription, test_whisper_dir(t), model, recording.wav, "fast", true, "uk", "");
  ASSERT_FALSE(outcome);
  std::vector<std::string> args = {"-l", "uk", "-m", model.string(), "-f", recording.wav.string()};
  EXPECT_EQ(outcome.error(),
            fmt::format("Persistent whisper-server failed:\nWhisper server lock was poisoned\n\nCLI fallback also failed:\n"
                        "whisper-cli failed with status exit status: 3\n\nCommand:\n{} {}\n\nstderr:\ncli stderr\n\n\n"
                        "stdout:\n",
                        (test_whisper_dir(t) / "build/bin/whisper-cli").string(), shellish_args(args)));
}

TEST(TranscribeRecordedSamples, ATranscriptionEndsAtItsDeadlineHoweverItsPartsStall) {
  TestApp t;
  // Every part stalls: the server trickles its answer and whisper-cli hangs.
  t.transcription.limits = TranscriptionLimits{.transcription = std::chrono::seconds(1)};
  install_fake_server(t, Json{{"inference", Json::array({Json{{"trickle_ms", 50}}})}});
  auto model = install_model(t, "fast");
  testing::write_file(test_whisper_dir(t) / "build" / "bin" / "whisper-cli", "#!/bin/sh\nexec sleep 60\n");
  std::filesystem::permissions(test_whisper_dir(t) / "build" / "bin" / "whisper-cli", std::filesystem::perms::owner_all);
  auto recording = write_recording(t, testing::sine(16000, 0.1f));
  auto response = transcribe_recorded_samples(t.app, t.state().whisper_server, t.transcription, recording.samples, recording.wav, "fast", true, "uk", "", {}, {});
  ASSERT_FALSE(response);
  auto cli = test_whisper_dir(t) / "build" / "bin" / "whisper-cli";
  std::vector<std::string> args = {"-l", "uk", "-m", model.string(), "-f", recording.wav.string()};
  EXPECT_EQ(response.error(),
            fmt::format("Persistent whisper-server failed:\nFailed to read whisper-server response: no complete answer "
                        "within the transcription's time limit\n\nCLI fallback also failed:\nwhisper-cli was not run: "
                        "the transcription's time limit was reached\n\nCommand:\n{} {}",
                        cli.string(), shellish_args(args)));
}

TEST(TranscribeAudioPath, AHungWhisperCliIsStoppedAtTheDeadline) {
  using namespace std::chrono_literals;
  TestApp t;
  install_model(t, "fast");
  auto cli = test_whisper_dir(t) / "build" / "bin" / "whisper-cli";
  testing::write_file(cli, "#!/bin/sh\necho 'loading model'\nexec sleep 60\n");
  std::filesystem::permissions(cli, std::filesystem::perms::owner_all);
  auto recording = write_recording(t, testing::sine(1600, 0.1f));
  auto result = transcribe_audio_path(t.app, t.transcription, recording.wav, "fast", true, "uk", "", std::chrono::steady_clock::now() + 500ms);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("whisper-cli did not finish within ")) << result.error();
  EXPECT_NE(result.error().find(" ms and was stopped\n\nCommand:\n" + cli.string() + " -l uk"), std::string::npos)
      << result.error();
  EXPECT_TRUE(result.error().ends_with("\n\nstdout:\nloading model\n")) << result.error();
}

TEST(TranscribeAudioPath, ChecksTheAudioTheProgramAndTheModelInThatOrder) {
  TestApp t;
  auto missing_wav = t.root.path() / "none.wav";
  EXPECT_EQ(transcribe_audio_path(t.app, t.transcription, missing_wav, "fast", true, "uk", ""),
            std::unexpected("Audio file does not exist: " + missing_wav.string()));
  auto recording = write_recording(t, testing::sine(1600, 0.1f));
  EXPECT_EQ(transcribe_audio_path(t.app, t.transcription, recording.wav, "fast", true, "uk", ""),
            std::unexpected("whisper-cli was not found at " + (test_whisper_dir(t) / "build/bin/whisper-cli").string() +
                            ". Build whisper.cpp first."));
  install_fake_cli(t, "", 0, t.root.path() / "args.txt");
  EXPECT_EQ(transcribe_audio_path(t.app, t.transcription, recording.wav, "fast", true, "uk", ""),
            std::unexpected("Model file does not exist: " + (test_whisper_dir(t) / "models/ggml-small.bin").string()));
}

TEST(TranscribeAudioWithFallback, WithoutACheckoutOnlyTheProgramsBesideTheExecutableAreTried) {
  // A release build: no checkout path. Development-looking programs in the
  // working folder must never be run.
  testing::TempDir root;
  AppPaths paths;
  paths.app_data_dir = root.path() / "data";
  AppHandle app(paths, std::make_shared<testing::RecordingEventSink>());
  WhisperServerSlot server;
  auto model = root.path() / "data" / "models" / "ggml-small.bin";
  testing::write_file(model, "model");
  auto recording = root.path() / "speech.wav";
  ASSERT_TRUE(write_mono_wav(recording, testing::sine(16000, 0.1f)));
  for (const char* program : {"whisper-server", "whisper-cli"}) {
    auto planted = root.path() / "external/whisper.cpp/build/bin" / program;
    testing::write_file(planted, "#!/bin/sh\ntouch ran\n");
    std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
  }
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root.path());
  auto outcome = transcribe_audio_with_fallback(app, server, TranscriptionSetup{}, whisper_cpp_dir(app), model, recording, "fast", true, "uk", "");
  std::filesystem::current_path(previous);

  auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(outcome, std::unexpected(fmt::format(
                         "Persistent whisper-server failed:\nwhisper-server was not found. Checked bundled sidecar {}."
                         "\n\nCLI fallback also failed:\nwhisper-cli was not found at {}. Reinstall Dorvel.",
                         (exe_dir / "whisper-server").string(), (exe_dir / "whisper-cli").string())));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "ran"));
}

TEST(ExtractTranscript, KeepsTheTextsOfTimeStampedLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"[00:00:00.000 --> 00:00:02.000]   Hello.\r\n[00:00:02.000 --> 00:00:04.000]  World  \n", "Hello.\nWorld"},
      {"whisper_init: loading\n  [00:00:00.000 --> 00:00:02.000] One\n[x]\n[00:00:02.000 --> 00:00:03.000] Two [b] c\n",
       "One\nTwo [b] c"},
      {"\n  plain output without stamps \n\n", "plain output without stamps"},
      {"[unterminated line\n", "[unterminated line"},
      {"", ""},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(extract_transcript(output), expected) << output;
}

}  // namespace
}  // namespace dorvel
