#include <unistd.h>

#include <chrono>
#include <future>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "audio/recording_session.hpp"
#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "audio/samples.hpp"
#include "dictation/start_dictation.hpp"
#include "dictation/stop_recording.hpp"
#include "platform/scripted/scripted_audio_input.hpp"
#include "platform/scripted/scripted_desktop.hpp"
#include "tests/recording/signals.hpp"
#include "tests/recording/virtual_microphone.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;
using testing::silence;
using testing::tone;

constexpr const char* kSyntheticInputMissing =
    "Потрібен дозвіл Accessibility: синтетичне введення недоступне. Запустіть Dorvel у сеансі X11 з розширенням "
    "XTEST, потім натисніть запис ще раз.";
constexpr const char* kSyntheticInputConsent =
    "Потрібен дозвіл на керування клавіатурою: дозвольте Dorvel у запиті робочого столу, потім натисніть запис ще "
    "раз.";

// A microphone that answers at once with a few milliseconds of silence, so a
// start is ready immediately; tests deliver the rest by hand.
AudioScript quiet_microphone() {
  AudioScript script;
  script.config = InputConfig{48000, 2, SampleFormat::F32};
  // At 48 kHz, 0.01 s is 480 frames, the base that later sample counts start from.
  script.buffers = {silence(0.01, 48000, 2)};
  return script;
}

// The cells of a session of the test's own, to append to as the callback would.
struct Cells {
  SampleBuffer samples = std::make_shared<PoisonMutex<PendingFrames>>();
  LevelCell level = std::make_shared<PoisonMutex<float>>(0.0f);
  // Stays false in these cells: audio that a pause would drop is simply not appended by the test.
  PauseFlag paused = std::make_shared<std::atomic<bool>>(false);
};

struct Session {
  explicit Session(AudioScript script = quiet_microphone())
      : input(std::make_shared<ScriptedAudioInput>(std::move(script))), desktop(std::make_shared<ScriptedDesktop>()) {
    t.platform.audio_input = input;
    t.platform.desktop = desktop;
    desktop->set_front(std::optional(FrontmostApp{"Kate", "org.kde.kate", 4242}));
  }

  // Counts frames, not single channel values, and includes those the recording thread has already
  // taken over. It gives 0 when the slot is poisoned or empty, so a test that expects 0 cannot
  // tell these apart.
  std::size_t recorded_samples() {
    auto slot = t.state().recording.lock();
    if (!slot || !**slot) return 0;
    return (*(**slot)->samples->lock())->recorded();
  }

  // The open stream closes shortly after the thread has been told to stop.
  bool streams_close() {
    // Waits at most 200 times 10 ms, about 2 s, then reports whether the count reached zero.
    for (int i = 0; i < 200 && input->open_streams() != 0; ++i) std::this_thread::sleep_for(10ms);
    return input->open_streams() == 0;
  }

  testing::TestApp t;
  std::shared_ptr<ScriptedAudioInput> input;
  std::shared_ptr<ScriptedDesktop> desktop;
};

TEST(RecordingSession, StartsRecordsPausesResumesAndCancels) {
  Session s;
  auto started = start_dictation(s.input, *s.desktop, s.t.state().recording);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->sample_rate, 48000u);
  EXPECT_EQ(started->channels, 2);
  EXPECT_EQ(started->device_name, "Scripted Microphone");
  EXPECT_EQ(started->target_app, "Kate");
  EXPECT_EQ(started->target_bundle_id, "org.kde.kate");
  EXPECT_TRUE(is_recording_active(s.t.state().recording));

  EXPECT_EQ(start_dictation(s.input, *s.desktop, s.t.state().recording).error(), "Recording is already running");
  EXPECT_EQ(s.input->open_streams(), 1);  // the running session is untouched

  ASSERT_TRUE(s.input->wait_until_drained(2s));
  EXPECT_EQ(recording_level(s.t.state().recording).value(), 0.0f);
  ASSERT_TRUE(s.input->deliver(tone(0.05, 48000, 2)));
  const float rising = recording_level(s.t.state().recording).value();
  EXPECT_GT(rising, 0.3f);
  EXPECT_LE(rising, 1.0f);
  const std::size_t before_pause = s.recorded_samples();
  EXPECT_EQ(before_pause, 480u + 2400u);

  ASSERT_TRUE(pause_recording(s.t.state().recording));
  ASSERT_TRUE(pause_recording(s.t.state().recording));  // twice is fine
  EXPECT_EQ(recording_level(s.t.state().recording).value(), 0.0f);
  ASSERT_TRUE(s.input->deliver(tone(0.05, 48000, 2)));
  EXPECT_EQ(s.recorded_samples(), before_pause);
  EXPECT_EQ(recording_level(s.t.state().recording).value(), 0.0f);
  EXPECT_TRUE(is_recording_active(s.t.state().recording));

  ASSERT_TRUE(resume_recording(s.t.state().recording));
  ASSERT_TRUE(resume_recording(s.t.state().recording));  // without a pause too
  EXPECT_EQ(recording_level(s.t.state().recording).value(), 0.0f);  // rises with the next buffer, not before
  ASSERT_TRUE(s.input->deliver(tone(0.05, 48000, 2)));
  EXPECT_GT(recording_level(s.t.state().recording).value(), 0.3f);
  EXPECT_EQ(s.recorded_samples(), before_pause + 2400u);

  ASSERT_TRUE(cancel_recording(s.t.state().recording));
  EXPECT_FALSE(is_recording_active(s.t.state().recording));
  EXPECT_EQ(s.input->open_streams(), 0);  // closed before the thread answered
  EXPECT_EQ(cancel_recording(s.t.state().recording).error(), "Recording is not running");
  EXPECT_EQ(pause_recording(s.t.state().recording).error(), "Recording is not running");
  EXPECT_EQ(resume_recording(s.t.state().recording).error(), "Recording is not running");
  EXPECT_EQ(recording_level(s.t.state().recording).value(), 0.0f);
}

TEST(RecordingSession, CommandsReplyWithTheWireRecords) {
  Session s;
  s.desktop->set_front(std::optional(FrontmostApp{"Dorvel", std::nullopt, ::getpid()}));  // never a paste target
  Dispatcher dispatcher = make_dispatcher(s.t.state(), s.t.platform, s.t.transcription);
  auto call = [&](std::string_view name) {
    std::promise<CommandResult> reply;
    dispatcher.dispatch(s.t.app, name, Json::object(), [&](CommandResult result) { reply.set_value(std::move(result)); });
    return reply.get_future().get();
  };
  auto started = call("start_recording");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->dump(),
            R"({"sample_rate":48000,"channels":2,"target_app":null,"target_bundle_id":null,)"
            R"("device_name":"Scripted Microphone","dictation_mode":null})");
  EXPECT_EQ(call("recording_level")->dump(), R"({"level":0.0})");
  EXPECT_EQ(*call("pause_recording"), nullptr);
  EXPECT_EQ(*call("resume_recording"), nullptr);
  EXPECT_EQ(*call("cancel_recording"), nullptr);
  EXPECT_EQ(call("cancel_recording").error(), "Recording is not running");
}

TEST(RecordingSession, EveryFailureOfTheDeviceLeavesNoSession) {
  struct Case {
    const char* what;
    std::function<void(AudioScript&)> script;
    std::string error;
  };
  const Case cases[] = {
      {"no device", [](AudioScript& s) { s.has_device = false; }, "No default input device found"},
      {"config unreadable", [](AudioScript& s) { s.config = std::unexpected(std::string("device busy")); },
       "Failed to read default input config: device busy"},
      {"24-bit samples", [](AudioScript& s) { s.config = InputConfig{48000, 2, SampleFormat::I24}; },
       "Unsupported input sample format: I24"},
      {"64-bit float samples", [](AudioScript& s) { s.config = InputConfig{48000, 2, SampleFormat::F64}; },
       "Unsupported input sample format: F64"},
      {"stream refused", [](AudioScript& s) { s.build_error = "format not negotiated"; },
       "Failed to build input stream: format not negotiated"},
      {"stream does not start", [](AudioScript& s) { s.play_error = "device suspended"; },
       "Failed to start input stream: device suspended"},
      {"driver crash", [](AudioScript& s) { s.throw_on_open = true; }, "Audio input thread panicked"},
  };
  for (const auto& c : cases) {
    AudioScript script = quiet_microphone();
    c.script(script);
    Session s(script);
    auto started = start_dictation(s.input, *s.desktop, s.t.state().recording);
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.error) << c.what;
    EXPECT_FALSE(is_recording_active(s.t.state().recording)) << c.what;
    EXPECT_TRUE(s.streams_close()) << c.what;
  }
}

TEST(RecordingSession, AHungDeviceGivesUpAfterTenSecondsAndItsThreadEndsByItself) {
  AudioScript script = quiet_microphone();
  script.open_delay = 10500ms;
  Session s(script);
  const auto begin = std::chrono::steady_clock::now();
  auto started = start_dictation(s.input, *s.desktop, s.t.state().recording);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Audio input did not become ready: timed out waiting on channel");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_FALSE(is_recording_active(s.t.state().recording));
  // The late thread opens the device, cannot hand it over and closes it.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(s.streams_close());
}

TEST(RecordingSession, AnUnreadableDeviceNameFallsBackAndEachSampleTypeRecords) {
  struct Case {
    SampleFormat format;
    ScriptedBuffer buffer;
  };
  const Case cases[] = {
      {SampleFormat::F32, std::vector<float>{0.5f, 0.25f}},
      {SampleFormat::I16, std::vector<std::int16_t>{16384, 8192}},
      {SampleFormat::U16, std::vector<std::uint16_t>{49152, 40960}},
  };
  for (const auto& c : cases) {
    AudioScript script;
    script.name = std::unexpected(std::string("no name"));
    script.config = InputConfig{16000, 1, c.format};
    script.buffers = {c.buffer};
    Session s(script);
    auto started = start_dictation(s.input, *s.desktop, s.t.state().recording);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->device_name, "Default input");
    EXPECT_EQ(s.recorded_samples(), 2u);
    EXPECT_GT(recording_level(s.t.state().recording).value(), 0.3f);
    ASSERT_TRUE(cancel_recording(s.t.state().recording));
  }
}

TEST(RecordingSession, ASilentMicrophoneFailsAfterThreeSeconds) {
  AudioScript script = quiet_microphone();
  script.buffers.clear();
  Session s(script);
  const auto begin = std::chrono::steady_clock::now();
  auto started = start_dictation(s.input, *s.desktop, s.t.state().recording);
  const auto waited = std::chrono::steady_clock::now() - begin;
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Microphone stream started, but no audio buffers arrived. Check the desktop's sound settings and the "
            "selected default input device.");
  EXPECT_GE(waited, 3s);
  EXPECT_FALSE(is_recording_active(s.t.state().recording));
  EXPECT_EQ(s.input->open_streams(), 0);
}

TEST(RecordingSession, MicrophoneAccessIsCheckedBeforeTheDeviceOpens) {
  struct Case {
    std::expected<int, std::string> status;
    std::optional<bool> answer;
    std::optional<std::string> error;  // nullopt: records
    int questions;
  };
  const Case cases[] = {
      {3, std::nullopt, std::nullopt, 0},
      {0, true, std::nullopt, 1},
      {0, false, "Microphone access was denied. Enable it in System Settings > Privacy & Security > Microphone.", 1},
      {1, std::nullopt, "Microphone access is restricted by macOS policy.", 0},
      {2, std::nullopt, "Microphone access is denied. Enable it in System Settings > Privacy & Security > Microphone.",
       0},
      {7, std::nullopt, "Unknown macOS microphone permission status: 7", 0},
      {std::unexpected(std::string("Failed to connect to the sound server: Connection refused")), std::nullopt,
       "Failed to connect to the sound server: Connection refused", 0},
  };
  for (const auto& c : cases) {
    AudioScript script = quiet_microphone();
    script.authorization = c.status;
    script.access_answer = c.answer;
    Session s(script);
    auto started = start_dictation(s.input, *s.desktop, s.t.state().recording);
    EXPECT_EQ(s.input->access_requests(), c.questions);
    if (!c.error) {
      EXPECT_TRUE(started) << started.error();
      EXPECT_TRUE(cancel_recording(s.t.state().recording));
      continue;
    }
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), *c.error);
    EXPECT_FALSE(is_recording_active(s.t.state().recording));
  }
}

TEST(RecordingSession, ADesktopThatAsksItsUserIsAskedAndTheNextStartRecords) {
  Session s;
  s.desktop->set_synthetic_input(SyntheticInput::NotDetermined);
  // The desktop's dialog is on screen; the user has not answered yet.
  s.desktop->answer_requests_with(std::nullopt);
  auto started = start_dictation(s.input, *s.desktop, s.t.state().recording);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kSyntheticInputConsent);
  EXPECT_EQ(s.input->open_streams(), 0);
  EXPECT_EQ(s.desktop->journal(), std::vector<std::string>{"request synthetic input"});

  // The user allowed it: the next press records without asking again.
  s.desktop->set_synthetic_input(SyntheticInput::Granted);
  auto again = start_dictation(s.input, *s.desktop, s.t.state().recording);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(s.desktop->journal().size(), 1u);
  EXPECT_TRUE(cancel_recording(s.t.state().recording));

  // Where nobody may press keys the dictation still records: its text is
  // left on the clipboard.
  s.desktop->set_synthetic_input(SyntheticInput::ClipboardOnly);
  auto clipboard_only = start_dictation(s.input, *s.desktop, s.t.state().recording);
  ASSERT_TRUE(clipboard_only) << clipboard_only.error();
  EXPECT_TRUE(cancel_recording(s.t.state().recording));
}

TEST(RecordingSession, WithoutSyntheticInputTheMicrophoneStaysClosed) {
  Session s;
  s.desktop->set_synthetic_input_available(false);
  auto started = start_dictation(s.input, *s.desktop, s.t.state().recording);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kSyntheticInputMissing);
  EXPECT_FALSE(is_recording_active(s.t.state().recording));
  EXPECT_EQ(s.input->open_streams(), 0);

  // Once input works, the next start records; a failing front-application
  // query only means no paste target.
  s.desktop->set_synthetic_input_available(true);
  s.desktop->set_front(std::unexpected(std::string("display gone")));
  auto again = start_dictation(s.input, *s.desktop, s.t.state().recording);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->target_app, std::nullopt);
  EXPECT_TRUE(cancel_recording(s.t.state().recording));
}

TEST(RecordingSession, PoisonedLocksAreReportedByEveryCommand) {
  {
    Session s;
    s.t.state().recording.poison_for_test();
    EXPECT_EQ(start_dictation(s.input, *s.desktop, s.t.state().recording).error(), "Recording state lock was poisoned");
    EXPECT_EQ(pause_recording(s.t.state().recording).error(), "Recording state lock was poisoned");
    EXPECT_EQ(resume_recording(s.t.state().recording).error(), "Recording state lock was poisoned");
    EXPECT_EQ(recording_level(s.t.state().recording).error(), "Recording state lock was poisoned");
    EXPECT_EQ(cancel_recording(s.t.state().recording).error(), "Recording state lock was poisoned");
    EXPECT_EQ(stop_recording_for_transcription(s.t.state().recording).error(), "Recording state lock was poisoned");
    EXPECT_EQ(s.input->open_streams(), 0);
  }
  {
    Session s;
    ASSERT_TRUE(start_dictation(s.input, *s.desktop, s.t.state().recording));
    {
      auto slot = s.t.state().recording.lock();
      (**slot)->level->poison_for_test();
    }
    EXPECT_EQ(recording_level(s.t.state().recording).error(), "Recording level lock was poisoned");
    EXPECT_TRUE(pause_recording(s.t.state().recording));  // the level reset is skipped
    EXPECT_EQ(recording_level(s.t.state().recording).value(), 0.0f);  // paused: the level cell is not read
    EXPECT_TRUE(cancel_recording(s.t.state().recording));
  }
  for (bool stop : {true, false}) {
    // The callback failed while holding the sample buffer: a stop cannot
    // trust the audio, a cancel does not need it.
    Session s;
    ASSERT_TRUE(start_dictation(s.input, *s.desktop, s.t.state().recording));
    {
      auto slot = s.t.state().recording.lock();
      (**slot)->samples->poison_for_test();
    }
    if (stop) {
      EXPECT_EQ(stop_recording_for_transcription(s.t.state().recording).error(), "Recording sample buffer lock was poisoned");
    } else {
      EXPECT_TRUE(cancel_recording(s.t.state().recording));
    }
    EXPECT_FALSE(is_recording_active(s.t.state().recording));
  }
}

TEST(RecordingSession, AVanishedDeviceIsReportedAndTheSessionKeepsItsAudio) {
  AudioScript script = quiet_microphone();
  script.buffers = {tone(0.5, 48000, 2)};
  script.vanish_error = "the recording from usb-mic stopped: Entity killed";
  Session s(script);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start_dictation(s.input, *s.desktop, s.t.state().recording));
  ASSERT_TRUE(s.input->wait_until_drained(2s));
  std::this_thread::sleep_for(300ms);  // recorded for long enough
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Audio input stream error: the recording from usb-mic stopped: Entity killed\n");
  EXPECT_FALSE(s.input->deliver(tone(0.1, 48000, 2)));
  EXPECT_TRUE(is_recording_active(s.t.state().recording));

  auto audio = stop_recording_for_transcription(s.t.state().recording);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->audio->size(), 8000u);  // the half second captured before the device went
}

TEST(StopRecording, GatesSpeechAndLengthAndKeepsTheAudioInMemory) {
  testing::TempDir tmp;
  testing::TemporaryFilesIn files(tmp.path());
  struct Case {
    const char* what;
    std::vector<float> signal;
    std::chrono::milliseconds recorded;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"speech", tone(1.0, 48000, 2), 300ms, ""},
      {"speech stopped at once", tone(1.0, 48000, 2), 0ms,
       "RECORDING_TOO_SHORT: Recording is too short. Speak for at least a moment before stopping."},
      {"silence stopped at once", silence(1.0, 48000, 2), 0ms,
       "NO_SPEECH: No speech detected from Scripted Microphone. The microphone stream produced audio buffers, but "
       "the signal did not look like speech (rms 0.000000, peak 0.000000, window_rms 0.000000, active 0.0000, "
       "speech_windows 0). Check the desktop's sound settings and the selected default input device."},
      {"a faint hum", tone(1.0, 48000, 2, 0.004f, 250.0), 300ms,
       "NO_SPEECH: No speech detected from Scripted Microphone. The microphone stream produced audio buffers, but "
       "the signal did not look like speech (rms 0.002828, peak 0.004000, window_rms 0.002828, active 0.0000, "
       "speech_windows 0). Check the desktop's sound settings and the selected default input device."},
      {"a constant offset", std::vector<float>(96000, 0.25f), 300ms,
       "NO_SPEECH: No speech detected from Scripted Microphone. The microphone stream produced audio buffers, but "
       "the signal did not look like speech (rms 0.000000, peak 0.000000, window_rms 0.000000, active 0.0000, "
       "speech_windows 0). Check the desktop's sound settings and the selected default input device."},
      {"nothing captured", {}, 300ms, "NO_SPEECH: Recording did not capture any samples"},
  };
  for (const auto& c : cases) {
    AudioScript script = quiet_microphone();
    script.buffers = {c.signal};  // an empty first buffer still proves the stream runs
    Session s(script);
    ASSERT_TRUE(start_dictation(s.input, *s.desktop, s.t.state().recording)) << c.what;
    ASSERT_TRUE(s.input->wait_until_drained(2s)) << c.what;
    std::this_thread::sleep_for(c.recorded);
    auto audio = stop_recording_for_transcription(s.t.state().recording);
    EXPECT_FALSE(is_recording_active(s.t.state().recording)) << c.what;
    EXPECT_EQ(s.input->open_streams(), 0) << c.what;
    EXPECT_EQ(stop_recording_for_transcription(s.t.state().recording).error(), "Recording is not running") << c.what;
    if (!c.error.empty()) {
      ASSERT_FALSE(audio) << c.what;
      EXPECT_EQ(audio.error(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(audio) << c.what << ": " << audio.error();
    EXPECT_EQ(audio->audio->size(), 16000u);
    EXPECT_EQ(audio->target_app, "Kate");
    EXPECT_EQ(audio->target_bundle_id, "org.kde.kate");
    const auto samples = audio->samples();
    EXPECT_EQ(samples[0], 0.0f);
    EXPECT_NEAR(samples[18], 0.2 * std::sin(2 * std::numbers::pi * 220 * 54 / 48000.0), 1e-4);
    // The recording never touches the disk.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
      EXPECT_NE(entry.path().extension(), ".wav") << entry.path();
    }
  }
}

TEST(StopRecording, SpokenWordsFromAWavFilePassTheGateAtAnOddRate) {
  testing::TempDir folder;
  auto speech = testing::spoken_words(folder.path(), 22050, 1);
  ASSERT_TRUE(speech) << speech.error();
  auto wav = read_pcm16_wav(*speech);
  ASSERT_TRUE(wav) << wav.error();
  AudioScript script;
  script.config = InputConfig{wav->sample_rate, wav->channels, SampleFormat::I16};
  script.buffers = split_into_buffers(wav->samples, wav->channels, 441);
  Session s(script);
  ASSERT_TRUE(start_dictation(s.input, *s.desktop, s.t.state().recording));
  ASSERT_TRUE(s.input->wait_until_drained(5s));
  std::this_thread::sleep_for(260ms);
  auto audio = stop_recording_for_transcription(s.t.state().recording);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_NEAR(static_cast<double>(audio->audio->size()), wav->samples.size() * 16000.0 / 22050.0, 1.0);
}

TEST(StopRecording, WhatWasMeasuredWhileRecordingIsExactlyWhatTheStopWouldMeasure) {
  struct Case {
    const char* what;
    InputConfig config;
    std::vector<ScriptedBuffer> buffers;  // delivered over several of the thread's catch-ups
  };
  std::vector<std::int16_t> cd_mono;
  for (float v : tone(0.7, 44100, 1, 0.3f, 310.0)) cd_mono.push_back(static_cast<std::int16_t>(v * 32767.0f));
  const Case cases[] = {
      {"48 kHz stereo float, 10 ms buffers", {48000, 2, SampleFormat::F32}, split_into_buffers(tone(0.7, 48000, 2), 2, 480)},
      {"44.1 kHz mono 16-bit, odd buffers", {44100, 1, SampleFormat::I16}, split_into_buffers(cd_mono, 1, 997)},
  };
  for (const auto& c : cases) {
    AudioScript script;
    script.config = c.config;
    script.buffers = {c.buffers.front()};
    Session s(script);
    ASSERT_TRUE(start_dictation(s.input, *s.desktop, s.t.state().recording)) << c.what;
    ASSERT_TRUE(s.input->wait_until_drained(2s)) << c.what;

    // The frames the session should hold, converted by the same append.
    Cells expected;
    auto append = [&](const ScriptedBuffer& buffer) {
      std::visit(
          [&]<class T>(const std::vector<T>& data) {
            if constexpr (std::is_same_v<T, float>) append_f32_samples(data, c.config.channels, expected.samples, expected.level, expected.paused);
            if constexpr (std::is_same_v<T, std::int16_t>) append_i16_samples(data, c.config.channels, expected.samples, expected.level, expected.paused);
          },
          buffer);
    };
    append(c.buffers.front());
    for (std::size_t k = 1; k < c.buffers.size(); ++k) {
      if (k == c.buffers.size() / 2) {
        // A paused stretch is not part of the recording.
        ASSERT_TRUE(pause_recording(s.t.state().recording));
        ASSERT_TRUE(s.input->deliver(c.buffers[k]));
        ASSERT_TRUE(resume_recording(s.t.state().recording));
      }
      ASSERT_TRUE(s.input->deliver(c.buffers[k])) << c.what;
      append(c.buffers[k]);
      if (k % 4 == 0) std::this_thread::sleep_for(30ms);  // the thread catches up in between
    }
    const std::vector<float> frames = (*expected.samples->lock())->frames;
    ASSERT_EQ(s.recorded_samples(), frames.size()) << c.what;
    {
      auto slot = s.t.state().recording.lock();
      EXPECT_GT((*(**slot)->samples->lock())->taken, 0u) << c.what << ": nothing was taken over while recording";
    }

    auto stopped = take_and_stop_recording(s.t.state().recording);
    ASSERT_TRUE(stopped) << stopped.error();
    const CapturedAudio& captured = stopped->captured;
    EXPECT_EQ(captured.frames, frames.size()) << c.what;
    const AudioStats stats = audio_stats(frames, c.config.sample_rate);
    EXPECT_EQ(captured.stats.speech_windows, stats.speech_windows) << c.what;
    EXPECT_EQ(captured.stats.rms, stats.rms) << c.what;
    EXPECT_EQ(captured.stats.peak, stats.peak) << c.what;
    EXPECT_EQ(captured.stats.window_rms, stats.window_rms) << c.what;
    EXPECT_EQ(captured.stats.active, stats.active) << c.what;
    // Handed on piece by piece while recording, the 16 kHz samples are those
    // of resampling the whole at once (as the store keeps them, in 16 bits).
    RecordedAudio16k whole;
    whole.append(resample_linear(frames, c.config.sample_rate));
    EXPECT_TRUE(captured.audio_16k->copy(0, whole.size() + 1) == whole.copy(0, whole.size())) << c.what;
  }
}

TEST(StopRecording, AThreadThatDoesNotAnswerIsLeftBehindAndTheSessionIsGone) {
  Session s;
  ASSERT_TRUE(start_dictation(s.input, *s.desktop, s.t.state().recording));
  {
    // Stand in for a thread that hangs in the driver: it no longer answers.
    auto slot = s.t.state().recording.lock();
    auto [done_tx, done_rx] = make_channel<AudioThreadResult>();
    (**slot)->done_rx = std::move(done_rx);
    std::thread([keep = std::move(done_tx)]() { std::this_thread::sleep_for(4s); }).detach();
  }
  auto cancelled = cancel_recording(s.t.state().recording);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Audio input did not stop cleanly: timed out waiting on channel");
  EXPECT_FALSE(is_recording_active(s.t.state().recording));
  EXPECT_TRUE(s.streams_close());  // the real thread still got its stop message
}

}  // namespace
}  // namespace dorvel
