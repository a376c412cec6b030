#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "platform/scripted/scripted_audio_input.hpp"
#include "platform/scripted/scripted_desktop.hpp"
#include "storage/app_state_store.hpp"
#include "tests/recording/signals.hpp"
#include "tests/recording/virtual_microphone.hpp"
#include "tests/support/test_support.hpp"
#include "tests/transcription/engine_fixtures.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;

// One dictation from start to transcript through the command table, the
// way the interface drives it; the fake engine answers `answer`.
struct Dictation {
  Dictation(std::shared_ptr<AudioInput> input, const std::string& answer)
      : desktop(std::make_shared<ScriptedDesktop>()), tmp(t.root.path() / "tmp") {
    t.platform.audio_input = std::move(input);
    t.platform.desktop = desktop;
    dispatcher = make_dispatcher(t.state(), t.platform, t.transcription);
    desktop->set_front(std::optional(FrontmostApp{"Text Editor", "org.gnome.TextEditor", 777}));
    records = testing::install_fake_engine(t, Json{{"answers", {Json{{"text", answer}}}}});
    testing::install_model(t, "fast");
    std::filesystem::create_directories(tmp);
    files.emplace(tmp);
  }

  CommandResult call(std::string_view name, const Json& args = Json::object()) {
    // Turns the callback into a blocking call. The promise lives in this frame until get()
    // returns, so the callback may hold it by reference. A command that did not reply would hang
    // the test here.
    std::promise<CommandResult> reply;
    dispatcher.dispatch(t.app, name, args, [&](CommandResult result) { reply.set_value(std::move(result)); });
    return reply.get_future().get();
  }

  // The engine received the recording from memory: no file of it exists.
  void expect_transcribed(const Json& response, const std::string& transcript) {
    EXPECT_EQ(response["transcript"], transcript);
    EXPECT_EQ(response["target_app"], "Text Editor");
    EXPECT_EQ(response["target_bundle_id"], "org.gnome.TextEditor");
    EXPECT_EQ(response["audio_path"], "");
    auto requests = testing::recorded_requests(records);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_GT(requests[0]["samples"].get<std::size_t>(), 4000u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp)) {
      EXPECT_NE(entry.path().extension(), ".wav") << entry.path();
    }
  }

  testing::TestApp t;
  std::shared_ptr<ScriptedDesktop> desktop;
  std::filesystem::path tmp;
  std::optional<testing::TemporaryFilesIn> files;
  std::filesystem::path records;
  Dispatcher dispatcher;
};

// The prompt may be empty but must be present: the test below removes it and the command is
// refused.
const Json kStopArgs = {{"modelMode", "fast"}, {"useGpu", false}, {"language", "en"}, {"prompt", ""}};

TEST(StopRecordingAndTranscribe, ChecksItsArgumentsBeforeStoppingThenTranscribes) {
  AudioScript script;
  script.buffers = {testing::tone(1.0, 48000, 2)};
  auto input = std::make_shared<ScriptedAudioInput>(script);
  Dictation d(input, " Please write this down.\n");
  ASSERT_TRUE(d.call("start_recording"));
  ASSERT_TRUE(input->wait_until_drained(2s));
  std::this_thread::sleep_for(300ms);

  // Leaving out one argument must not cost the user the recording. It is still active after the
  // refusal, and the next call stops and transcribes that same recording.
  Json without_prompt = kStopArgs;
  without_prompt.erase("prompt");
  auto refused = d.call("stop_recording_and_transcribe", without_prompt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("prompt"), std::string::npos) << refused.error();
  EXPECT_TRUE(is_recording_active(d.t.state().recording));

  auto response = d.call("stop_recording_and_transcribe", kStopArgs);
  ASSERT_TRUE(response) << response.error();
  // The leading space and the trailing newline of the server's answer are gone from the
  // transcript.
  d.expect_transcribed(*response, "Please write this down.");
  EXPECT_FALSE(is_recording_active(d.t.state().recording));
  EXPECT_EQ(d.call("stop_recording_and_transcribe", kStopArgs).error(), "Recording is not running");
}

TEST(StartRecording, WithTheEngineChoiceTheModelLoadsWhileTheUserSpeaks) {
  AudioScript script;
  script.buffers = {testing::tone(1.0, 48000, 2)};
  auto input = std::make_shared<ScriptedAudioInput>(script);
  Dictation d(input, " Loaded in time.");
  auto refused = d.call("start_recording", Json{{"modelMode", "fast"}, {"language", "en"}});
  EXPECT_EQ(refused, std::unexpected(std::string(
                         "Invalid argument `useGpu` for command `start_recording`: missing required key")));
  EXPECT_FALSE(is_recording_active(d.t.state().recording));

  ASSERT_TRUE(d.call("start_recording", Json{{"modelMode", "fast"}, {"useGpu", false}, {"language", "en"}}));
  EXPECT_TRUE(testing::eventually([&] { return !testing::recorded_engine_pids(d.records).empty(); }, 5s))
      << "the engine started during the recording";
  ASSERT_TRUE(input->wait_until_drained(2s));
  std::this_thread::sleep_for(300ms);
  auto response = d.call("stop_recording_and_transcribe", kStopArgs);
  ASSERT_TRUE(response) << response.error();
  d.expect_transcribed(*response, "Loaded in time.");
  EXPECT_EQ(testing::recorded_engine_pids(d.records).size(), 1u) << "the stop used the engine loaded at the start";
}

// The user's words act on a dictation: the vocabulary joins the prompt, the
// replacements change the transcript (the model's own text stays beside
// it), and the mode chosen for the target application comes with both the
// start's and the stop's reply; the live transcription, which begins before
// the interface could know that mode, takes that mode's prompt.
TEST(StopRecordingAndTranscribe, TheUsersWordsAndTheTargetsModeShapeTheDictation) {
  struct Case {
    FrontmostApp front;
    Json mode;
    std::string prompt;
  };
  const Case cases[] = {
      {{"Text Editor", "org.gnome.TextEditor", 777}, "email", "Email hint. Dorvel."},
      {{"Kate", "org.kde.kate", 778}, nullptr, "Clean hint. Dorvel."},
  };
  const Json start_args = {{"modelMode", "fast"},
                           {"useGpu", false},
                           {"language", "en"},
                           {"prompt", "Clean hint."},
                           {"modePrompts", {{"raw", "Raw hint."}, {"email", "Email hint."}}}};
  for (const auto& c : cases) {
    AudioScript script;
    script.buffers = {testing::tone(1.0, 48000, 2)};
    auto input = std::make_shared<ScriptedAudioInput>(script);
    Dictation d(input, " Um, ask дорвел about the pull request.");
    d.desktop->set_front(std::optional(c.front));
    ASSERT_TRUE(change_user_words(d.t.app, [](UserWords& words) {
      words.vocabulary = {"Dorvel"};
      words.replacements = {{"дорвел", "Dorvel", false, true}, {"pull request", "PR", false, true}, {"um", "", false, true}};
      words.app_modes = {{"org.gnome.TextEditor", "Text Editor", "email"}, {"debian-xterm", "XTerm", "raw"}};
    }));
    Json unknown_mode = start_args;
    unknown_mode["modePrompts"]["shout"] = "LOUD.";
    auto refused = d.call("start_recording", unknown_mode);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("shout: not a dictation mode"), std::string::npos) << refused.error();
    EXPECT_FALSE(is_recording_active(d.t.state().recording));
    auto started = d.call("start_recording", start_args);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["dictation_mode"], c.mode) << c.front.name;
    ASSERT_TRUE(input->wait_until_drained(2s));
    std::this_thread::sleep_for(300ms);
    auto response = d.call("stop_recording_and_transcribe", kStopArgs);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ((*response)["transcript"], "Ask Dorvel about the PR.") << c.front.name;
    EXPECT_EQ((*response)["heard"], "Um, ask дорвел about the pull request.");
    EXPECT_EQ((*response)["dictation_mode"], c.mode) << c.front.name;
    EXPECT_EQ((*response)["target_bundle_id"], *c.front.bundle_id);
    auto requests = testing::recorded_requests(d.records);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["prompt"], c.prompt) << c.front.name;
  }
}

TEST(CancelTranscription, StopsTheRunningTranscriptionFromBesideTheCommandThread) {
  AudioScript script;
  script.buffers = {testing::tone(1.0, 48000, 2)};
  auto input = std::make_shared<ScriptedAudioInput>(script);
  Dictation d(input, "");
  d.records = testing::install_fake_engine(d.t, Json{{"answers", {Json{{"until_cancelled", true}}}}});
  ASSERT_TRUE(d.call("start_recording"));
  ASSERT_TRUE(input->wait_until_drained(2s));
  std::this_thread::sleep_for(300ms);
  // The stop occupies the command thread, as in the application.
  auto stopped = std::async(std::launch::async, [&] { return d.call("stop_recording_and_transcribe", kStopArgs); });
  ASSERT_TRUE(testing::eventually([&] { return !testing::recorded_requests(d.records).empty(); }, 10s));
  EXPECT_TRUE(d.call("cancel_transcription"));
  auto result = stopped.get();
  EXPECT_EQ(result, std::unexpected(std::string("TRANSCRIPTION_CANCELLED: The transcription was cancelled.")));
}

TEST(StopRecordingAndTranscribe, ADictationFromTheVirtualMicrophoneBecomesText) {
  REQUIRE_SOUND_SERVER();
  testing::VirtualMicrophone mic("Dorvel-Dictation-Mic", "s16le", 44100, 2);
  ASSERT_TRUE(mic.ok()) << mic.error;
  testing::TempDir speech_folder;
  auto speech = testing::spoken_words(speech_folder.path(), 44100, 2);
  ASSERT_TRUE(speech) << speech.error();
  Dictation d(std::make_shared<PulseAudioInput>(mic.source), " Please write this sentence down for me.\n");

  auto started = d.call("start_recording");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["device_name"], "Dorvel-Dictation-Mic");
  // Played after the start command has succeeded and before the stop, so that the speech falls
  // inside the recording.
  ASSERT_TRUE(mic.play(*speech));
  auto response = d.call("stop_recording_and_transcribe", kStopArgs);
  ASSERT_TRUE(response) << response.error();
  // The text is the fake server's prepared answer and does not depend on the speech. What the
  // sound adds is the check that recorded audio reaches the server unchanged.
  d.expect_transcribed(*response, "Please write this sentence down for me.");
  // Stopping must also release the microphone, not just end the command.
  EXPECT_EQ(mic.recording_streams(), 0);
}

}  // namespace
}  // namespace dorvel
