#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "audio/recording_session.hpp"
#include "dictation/start_dictation.hpp"
#include "dictation/stop_recording.hpp"
#include "app/app_state.hpp"
#include "core/json.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "platform/scripted/scripted_audio_input.hpp"
#include "platform/scripted/scripted_desktop.hpp"
#include "tests/recording/virtual_microphone.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;

// These tests record through libpulse from the test environment's sound
// server (scripts/test-env.sh).

struct PulseSession {
  explicit PulseSession(std::optional<std::string> source = std::nullopt)
      : input(std::make_shared<PulseAudioInput>(std::move(source))), desktop(std::make_shared<ScriptedDesktop>()) {
    t.platform.audio_input = input;
    t.platform.desktop = desktop;
  }

  // Takes the slot lock, then the buffer lock inside it, and gives 0 when the slot lock reports an
  // error or holds no session. The slot stays locked during the count, so the session cannot be
  // taken out meanwhile.
  std::size_t recorded_samples() {
    auto slot = t.state().recording.lock();
    if (!slot || !**slot) return 0;
    return (*(**slot)->samples->lock())->recorded();
  }

  // The highest level the meter shows while `during` runs on another thread.
  template <class Fn>
  float peak_level_while(Fn during) {
    // Set by the worker once during() has returned, and read by the polling loop as its end
    // condition; atomic because two threads share it.
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      during();
      finished = true;
    });
    float peak = 0.0f;
    // Samples the meter about every 20 ms, so a shorter spike can be missed, and a during() that
    // ends before the first check gives 0. A failed read is skipped.
    while (!finished) {
      if (auto level = recording_level(t.state().recording)) peak = std::max(peak, *level);
      std::this_thread::sleep_for(20ms);
    }
    worker.join();
    return peak;
  }

  testing::TestApp t;
  std::shared_ptr<PulseAudioInput> input;
  std::shared_ptr<ScriptedDesktop> desktop;
};

TEST(PulseRecording, PermissionStatusDescribesTheDefaultSource) {
  REQUIRE_SOUND_SERVER();
  auto run = testing::run_dorvel({"invoke", "permission_status"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Json status = Json::parse(run.out);
  EXPECT_EQ(status["microphone_available"], true);
  EXPECT_EQ(status["microphone_permission"], "authorized");
  const std::string detail = status["microphone_detail"];
  auto spec = testing::run_tool({"pactl", "list", "short", "sources"});
  ASSERT_TRUE(spec);
  // "1  dorvel_mic  module-remap-source.c  s16le 2ch 44100Hz  IDLE"
  auto line = spec->substr(spec->find("\tdorvel_mic\t"));
  // Skips "s16le" and the separator behind it, six characters, which leaves "2ch 44100Hz" and the
  // rest of the sample line. The parsing depends on the source being s16le.
  auto fields = line.substr(line.find("s16le") + 6);
  const std::string channels = fields.substr(0, fields.find("ch"));
  // In "2ch 44100Hz" the space is at index 3 and "Hz" at 9, so 9 - 3 - 1 = 5 characters are taken:
  // "44100".
  const std::string rate = fields.substr(fields.find(' ') + 1, fields.find("Hz") - fields.find(' ') - 1);
  EXPECT_EQ(detail, "Dorvel-Test-Microphone: " + rate + " Hz / " + channels + " ch");

  // An unreachable server is an answer, not a failed command: the exit code stays 0 and the reason
  // goes into the permission field.
  auto unreachable = testing::run_dorvel({"invoke", "permission_status"}, {{"PULSE_SERVER", "unix:/nonexistent"}});
  ASSERT_EQ(unreachable.exit_code, 0) << unreachable.err;
  Json none = Json::parse(unreachable.out);
  EXPECT_EQ(none["microphone_available"], false);
  EXPECT_EQ(none["microphone_detail"], "No default input device found");
  EXPECT_EQ(none["microphone_permission"], "unavailable: Failed to connect to the sound server: Connection refused");
}

TEST(PulseRecording, TheDefaultMicrophoneBecomesReadyAndCancels) {
  REQUIRE_SOUND_SERVER();
  PulseSession s;
  auto started = start_dictation(s.input, *s.desktop, s.t.state().recording);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->device_name, "Dorvel-Test-Microphone");
  EXPECT_GT(started->sample_rate, 0u);
  EXPECT_GT(started->channels, 0);
  ASSERT_TRUE(cancel_recording(s.t.state().recording));
  EXPECT_FALSE(is_recording_active(s.t.state().recording));
}

TEST(PulseRecording, SpeechRaisesTheLevelAndPauseDropsTheAudioInBetween) {
  REQUIRE_SOUND_SERVER();
  testing::TempDir folder;
  // 24-bit samples: the server converts them to float for us.
  testing::VirtualMicrophone mic("Dorvel-Studio-Mic", "s24le", 48000, 1);
  ASSERT_TRUE(mic.ok()) << mic.error;
  auto speech = testing::spoken_words(folder.path(), 48000, 1);
  ASSERT_TRUE(speech) << speech.error();
  PulseSession s(mic.source);

  ASSERT_EQ(s.input->default_input_device()->default_input_config()->sample_format, SampleFormat::F32);
  auto started = start_dictation(s.input, *s.desktop, s.t.state().recording);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->device_name, "Dorvel-Studio-Mic");
  EXPECT_EQ(started->sample_rate, 48000u);
  EXPECT_EQ(started->channels, 1);
  EXPECT_EQ(mic.recording_streams(), 1);
  EXPECT_EQ(recording_level(s.t.state().recording).value(), 0.0f);  // the null sink plays silence

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_GT(s.peak_level_while([&] { ASSERT_TRUE(mic.play(*speech)); }), 0.2f);

  ASSERT_TRUE(pause_recording(s.t.state().recording));
  const std::size_t before_pause = s.recorded_samples();
  const auto pause_begin = std::chrono::steady_clock::now();
  EXPECT_EQ(s.peak_level_while([&] { ASSERT_TRUE(mic.play(*speech)); }), 0.0f);
  const auto paused_for = std::chrono::steady_clock::now() - pause_begin;
  EXPECT_EQ(s.recorded_samples(), before_pause);
  ASSERT_TRUE(resume_recording(s.t.state().recording));
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(s.recorded_samples(), before_pause);

  auto audio = stop_recording_for_transcription(s.t.state().recording);
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(mic.recording_streams(), 0);
  // Everything but the paused stretch is there (within the stream's latency).
  const auto recorded = std::chrono::duration<double>(audio->audio->size() / 16000.0);
  const auto expected = std::chrono::duration<double>(elapsed - paused_for);
  EXPECT_NEAR(recorded.count(), expected.count(), 0.25);
}

TEST(PulseRecording, SilenceStopsWithNoSpeech) {
  REQUIRE_SOUND_SERVER();
  testing::VirtualMicrophone mic("Dorvel-Quiet-Mic", "s16le", 44100, 2);
  ASSERT_TRUE(mic.ok()) << mic.error;
  PulseSession s(mic.source);
  ASSERT_TRUE(start_dictation(s.input, *s.desktop, s.t.state().recording));
  std::this_thread::sleep_for(400ms);
  EXPECT_GT(s.recorded_samples(), 0u);
  auto audio = stop_recording_for_transcription(s.t.state().recording);
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error(),
            "NO_SPEECH: No speech detected from Dorvel-Quiet-Mic. The microphone stream produced audio buffers, but "
            "the signal did not look like speech (rms 0.000000, peak 0.000000, window_rms 0.000000, active 0.0000, "
            "speech_windows 0). Check the desktop's sound settings and the selected default input device.");
  EXPECT_FALSE(is_recording_active(s.t.state().recording));
  EXPECT_EQ(mic.recording_streams(), 0);
}

TEST(PulseRecording, CancelClosesTheStreamAndKeepsNothing) {
  REQUIRE_SOUND_SERVER();
  testing::VirtualMicrophone mic("Dorvel-Cancel-Mic", "s16le", 16000, 1);
  ASSERT_TRUE(mic.ok()) << mic.error;
  PulseSession s(mic.source);
  ASSERT_TRUE(start_dictation(s.input, *s.desktop, s.t.state().recording));
  EXPECT_EQ(mic.recording_streams(), 1);
  ASSERT_TRUE(cancel_recording(s.t.state().recording));
  EXPECT_EQ(mic.recording_streams(), 0);
  EXPECT_EQ(cancel_recording(s.t.state().recording).error(), "Recording is not running");
}

TEST(PulseRecording, AnUnpluggedMicrophoneIsReportedAndTheSpeechKept) {
  REQUIRE_SOUND_SERVER();
  testing::TempDir folder;
  testing::VirtualMicrophone mic("Dorvel-USB-Mic", "s16le", 44100, 2);
  ASSERT_TRUE(mic.ok()) << mic.error;
  auto speech = testing::spoken_words(folder.path(), 44100, 2);
  ASSERT_TRUE(speech) << speech.error();
  PulseSession s(mic.source);
  ASSERT_TRUE(start_dictation(s.input, *s.desktop, s.t.state().recording));
  ASSERT_TRUE(mic.play(*speech));

  ::testing::internal::CaptureStderr();
  mic.remove_source();
  std::this_thread::sleep_for(300ms);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Audio input stream error: the recording from " + mic.source + " stopped: ", 0), 0u) << err;
  const std::size_t kept = s.recorded_samples();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(s.recorded_samples(), kept);  // nothing arrives any more
  EXPECT_TRUE(is_recording_active(s.t.state().recording));

  auto audio = stop_recording_for_transcription(s.t.state().recording);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_GT(audio->audio->size(), 16000u);  // the spoken sentence
}

}  // namespace
}  // namespace dorvel
