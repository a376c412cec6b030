#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "core/private_files.hpp"
#include "core/system.hpp"
#include "storage/app_state_store.hpp"
#include "tests/transcription/engine_fixtures.hpp"
#include "transcription/engine_manager.hpp"
#include "transcription/limits.hpp"
#include "transcription/pipeline.hpp"
#include "transcription/warmup.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;
using testing::install_fake_engine;
using testing::install_model;
using testing::recorded_engine_pids;
using testing::recorded_engine_starts;
using testing::TestApp;
using testing::test_whisper_dir;

std::expected<std::shared_ptr<EngineProcess>, std::string> ensure(TestApp& t, const std::filesystem::path& model,
                                                                  bool gpu, const char* language) {
  auto slot = t.state().engine.lock();
  EXPECT_TRUE(slot);
  return ensure_engine(t.app, t.state().engine, **slot, t.transcription, EngineChoice{model, gpu, language},
                       t.transcription.limits.server_start);
}

pid_t held_pid(TestApp& t) {
  auto slot = t.state().engine.lock();
  return slot && **slot ? (**slot)->process()->pid() : -1;
}

TEST(EnsureEngine, ReusesAMatchingEngineAndReplacesItOnAnyChange) {
  TestApp t;
  auto records = install_fake_engine(t);
  auto model = install_model(t, "fast");
  auto other = install_model(t, "medium");
  struct Step {
    const char* what;
    std::filesystem::path model;
    bool gpu;
    const char* language;
    bool new_engine;
  };
  const Step steps[] = {
      {"first", model, true, "uk", true},        {"the same again", model, true, "uk", false},
      {"another language", model, true, "en", true}, {"another GPU setting", model, false, "en", true},
      {"another model", other, false, "en", true},   {"the same again", other, false, "en", false},
  };
  pid_t previous = -1;
  for (const auto& step : steps) {
    auto engine = ensure(t, step.model, step.gpu, step.language);
    ASSERT_TRUE(engine) << step.what << ": " << engine.error();
    pid_t now = (*engine)->pid();
    EXPECT_EQ(now != previous, step.new_engine) << step.what;
    if (step.new_engine && previous > 0) EXPECT_FALSE(testing::process_exists(previous)) << step.what << ": not reaped";
    previous = now;
  }
  auto starts = recorded_engine_starts(records);
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(starts[2]["use_gpu"], false);
  for (const auto& start : starts) {
    // The model arrives as a descriptor and the channel as another: the
    // command line holds fixed options only.
    EXPECT_EQ(start["argv"].back(), "--serve");
    EXPECT_EQ(start["argv"].dump().find("ggml-"), std::string::npos) << start["argv"].dump();
    EXPECT_TRUE(start["model_fd_open"].get<bool>());
    EXPECT_EQ(start["threads"], whisper_thread_count(system::usable_processors()));
  }
}

TEST(EnsureEngine, AKilledEngineLeavesTheSlotAndTheNextRequestStartsAnother) {
  TestApp t;
  install_fake_engine(t);
  auto model = install_model(t, "fast");
  ASSERT_TRUE(ensure(t, model, true, "uk"));
  pid_t first = held_pid(t);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  // Nobody asks for the engine: still the slot empties and no zombie is left.
  EXPECT_TRUE(testing::eventually([&] { return held_pid(t) == -1 && !testing::process_exists(first); }, 10s));
  auto again = ensure(t, model, true, "uk");
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE((*again)->pid(), first);
}

TEST(EnsureEngine, AHungEngineIsKilledAndNeverAskedAgain) {
  TestApp t;
  t.transcription.limits.engine_silence = 1s;
  // Each resident engine stops dead (as under SIGSTOP) at its request; each
  // fallback answers.
  auto records = install_fake_engine(
      t, Json{{"answers", {Json{{"stop", true}}, Json{{"text", " First."}}, Json{{"stop", true}}, Json{{"text", " Second."}}}}});
  install_model(t, "fast");
  for (const char* expected : {"First.", "Second."}) {
    const auto started = std::chrono::steady_clock::now();
    auto response = transcribe_recorded_samples(t.app, t.state().engine, t.transcription, testing::sine(16000, 0.1f),
                                                TranscriptionChoice{"fast", true, "uk", ""});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->transcript, expected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
  }
  auto pids = recorded_engine_pids(records);
  ASSERT_EQ(pids.size(), 4u) << "two residents, two fallbacks";
  for (pid_t pid : pids) EXPECT_FALSE(testing::process_exists(pid)) << "engine " << pid << " is left";
  EXPECT_EQ(held_pid(t), -1) << "the hung engine is not kept";
}

TEST(EnsureEngine, ALoadThatNeverEndsTimesOutWithTheCommandAndTheEnginesOwnWords) {
  TestApp t;
  t.transcription.limits.server_start = 800ms;
  auto records = install_fake_engine(t, Json{{"never_ready", true}, {"stderr", "loading the model slowly"}});
  auto model = install_model(t, "fast");
  auto engine = ensure(t, model, false, "en");
  ASSERT_FALSE(engine);
  EXPECT_TRUE(engine.error().starts_with(fmt::format("Timed out waiting for dorvel-engine to load {}\n\nCommand:\n{} --serve",
                                                     model.string(), (t.checkout() / "build/dorvel-engine").string())))
      << engine.error();
  EXPECT_TRUE(engine.error().ends_with("\n\nstderr:\nloading the model slowly")) << engine.error();
  auto pids = recorded_engine_pids(records);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(testing::process_exists(pids[0]));
  EXPECT_EQ(held_pid(t), -1);
}

TEST(EnsureEngine, FailedStartsSayWhatHappened) {
  struct Case {
    const char* what;
    Json script;
    std::string starts_with;
  };
  TestApp t;
  auto model = install_model(t, "fast");
  const Case cases[] = {
      {"exits while starting", Json{{"exit_at_load", 3}, {"stderr", "the engine's last words"}},
       "dorvel-engine exited while starting (the engine's channel was closed).\n\nCommand:\n"},
      {"a damaged model", Json{{"load_failure", {{"code", 2}, {"message", "it is not a whisper.cpp model or it is damaged: x"}}}},
       fmt::format("The model file {} could not be loaded: it is not a whisper.cpp model or it is damaged: x. Reinstall "
                   "the model.",
                   model.string())},
  };
  for (const auto& c : cases) {
    install_fake_engine(t, c.script);
    const auto started = std::chrono::steady_clock::now();
    auto engine = ensure(t, model, true, "uk");
    ASSERT_FALSE(engine) << c.what;
    EXPECT_TRUE(engine.error().starts_with(c.starts_with)) << c.what << ": " << engine.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.what << ": not noticed at once";
  }
}

TEST(EnsureEngine, WhatIsNotARegularModelFileIsRefusedBeforeAnythingStarts) {
  TestApp t;
  auto records = install_fake_engine(t);
  auto fifo = test_whisper_dir(t) / "models" / "ggml-small.bin";
  std::filesystem::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  auto engine = ensure(t, fifo, true, "uk");
  EXPECT_EQ(engine, std::unexpected(fmt::format("The model {} is not a regular file. Reinstall the model.", fifo.string())));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(recorded_engine_pids(records).empty());
}

TEST(EnsureEngine, WithoutTheProgramEveryPlaceCheckedIsNamed) {
  TestApp t;
  auto model = install_model(t, "fast");
  auto engine = ensure(t, model, true, "uk");
  auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(engine, std::unexpected(fmt::format("dorvel-engine was not found. Checked {} and {}.",
                                                (exe_dir / "dorvel-engine").string(),
                                                (t.checkout() / "build/dorvel-engine").string())));
  // A release build knows no checkout: only the place beside the executable.
  EXPECT_EQ(engine_program_candidates(std::filesystem::path("/opt/dorvel"), ""),
            std::vector<std::filesystem::path>{"/opt/dorvel/dorvel-engine"});
}

TEST(EnsureEngine, AnEngineUnusedForTheIdleLimitIsReleased) {
  TestApp t;
  t.transcription.limits.idle_release = 400ms;
  t.transcription.limits.idle_release_from_settings = false;
  install_fake_engine(t);
  auto model = install_model(t, "fast");
  ASSERT_TRUE(ensure(t, model, true, "uk"));
  pid_t pid = held_pid(t);
  EXPECT_TRUE(testing::eventually([&] { return held_pid(t) == -1 && !testing::process_exists(pid); }, 10s));
}

TEST(EngineIdleLimit, TheUsersSavedChoiceWinsOverTheDefault) {
  TestApp t;
  EXPECT_EQ(engine_idle_limit(t.app, t.transcription), kEngineIdleRelease);
  PersistedAppState state;
  state.model_idle_minutes = 30;
  ASSERT_TRUE(save_app_state(t.app, state));
  EXPECT_EQ(engine_idle_limit(t.app, t.transcription), 30min);
  // Out-of-range values are not kept.
  state.model_idle_minutes = 0;
  ASSERT_TRUE(save_app_state(t.app, state));
  EXPECT_EQ(engine_idle_limit(t.app, t.transcription), kEngineIdleRelease);
}

TEST(PruneEngineLogs, KeepsTheNewestFewOfOurOwnAndNothingElse) {
  testing::TempDir dir;
  for (int i = 0; i < 8; ++i) {
    auto path = dir.path() / fmt::format("dorvel-engine-100-{}.log", i);
    testing::write_file(path, "log");
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(8 - i));
  }
  // Earlier versions' server logs count as ours, and are the oldest here.
  testing::write_file(dir.path() / "quillet-whisper-server-5-4000.log", "an old run's");
  std::filesystem::last_write_time(dir.path() / "quillet-whisper-server-5-4000.log",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(20));
  testing::write_file(dir.path() / "notes.log", "not ours");
  testing::write_file(dir.path() / "dorvel-engine-100-1.log.bak", "not ours either");
  prune_engine_logs(dir.path(), 5);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dorvel-engine-100-1.log.bak", "dorvel-engine-100-3.log",
                                            "dorvel-engine-100-4.log", "dorvel-engine-100-5.log",
                                            "dorvel-engine-100-6.log", "dorvel-engine-100-7.log", "notes.log"}));
}

bool slot_has_engine(TestApp& t) { return held_pid(t) != -1; }

void save_state(const TestApp& t, const std::string& preset, std::optional<std::string> language) {
  PersistedAppState state;
  state.preset = preset;
  state.language = std::move(language);
  ASSERT_TRUE(save_app_state(t.app, state));
}

TEST(WarmupEngine, StartsTheEngineForAnInstalledModelOnly) {
  TestApp t;
  auto records = install_fake_engine(t);
  // Not installed: nothing, no error.
  ASSERT_TRUE(warmup_engine(t.app, t.state().engine, t.state().recording, t.transcription, "fast", true, "en"));
  EXPECT_FALSE(slot_has_engine(t));
  EXPECT_EQ(warmup_engine(t.app, t.state().engine, t.state().recording, t.transcription, "tiny", true, "en"),
            std::unexpected(std::string("Unsupported model key: tiny")));

  install_model(t, "fast");
  ASSERT_TRUE(warmup_engine(t.app, t.state().engine, t.state().recording, t.transcription, "fast", false, " En"));
  ASSERT_TRUE(slot_has_engine(t));
  auto slot = t.state().engine.lock();
  EXPECT_EQ((**slot)->language(), "en");
  EXPECT_FALSE((**slot)->use_gpu());
  EXPECT_EQ(recorded_engine_pids(records).size(), 1u);
}

TEST(WarmupEngine, GivesWayToARecordingAndReportsAPoisonedLock) {
  TestApp t;
  auto records = install_fake_engine(t);
  install_model(t, "fast");
  {
    auto recording = t.state().recording.lock();
    ASSERT_TRUE(recording);
    **recording = ActiveRecording{};
  }
  ASSERT_TRUE(warmup_engine(t.app, t.state().engine, t.state().recording, t.transcription, "fast", true, "uk"));
  EXPECT_FALSE(slot_has_engine(t));
  EXPECT_TRUE(recorded_engine_pids(records).empty());

  t.state().engine.poison_for_test();
  {
    auto recording = t.state().recording.lock();
    **recording = std::nullopt;
  }
  EXPECT_EQ(warmup_engine(t.app, t.state().engine, t.state().recording, t.transcription, "fast", true, "uk"),
            std::unexpected(std::string("Whisper server lock was poisoned")));
}

TEST(WarmupSavedEngine, UsesTheSavedPresetAndLanguageAndTheDefaultsOfAnUnreadableState) {
  TestApp t;
  install_fake_engine(t);
  install_model(t, "fast");
  save_state(t, "cool", std::nullopt);
  ASSERT_TRUE(warmup_saved_engine(t.app, t.state().engine, t.state().recording, t.transcription));  // no language yet
  EXPECT_FALSE(slot_has_engine(t));

  save_state(t, "cool", "en");
  ASSERT_TRUE(warmup_saved_engine(t.app, t.state().engine, t.state().recording, t.transcription));
  {
    auto slot = t.state().engine.lock();
    ASSERT_TRUE(slot && **slot);
    EXPECT_EQ((**slot)->model_file(), test_whisper_dir(t) / "models" / "ggml-small.bin");
    EXPECT_FALSE((**slot)->use_gpu());
    EXPECT_EQ((**slot)->language(), "en");
  }

  TestApp u;
  install_fake_engine(u);
  install_model(u, "quality");
  testing::write_file(u.data_dir() / "app-state.json", "{ not json");
  // The default state has no language, so nothing starts and nothing fails.
  EXPECT_TRUE(warmup_saved_engine(u.app, u.state().engine, u.state().recording, u.transcription));
  EXPECT_FALSE(slot_has_engine(u));
}

TEST(ScheduleEngineWarmup, WarmsTheSavedPresetInTheBackground) {
  TestApp t;
  install_fake_engine(t);
  install_model(t, "quality");
  save_state(t, "quality", "uk");
  auto before = std::chrono::steady_clock::now();
  schedule_engine_warmup(t.app, t.state().engine, t.state().recording, t.transcription, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);
  EXPECT_TRUE(testing::eventually([&] { return slot_has_engine(t); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
}

CommandResult dispatch(TestApp& t, Dispatcher& dispatcher, const char* command, Json args) {
  std::promise<CommandResult> done;
  dispatcher.dispatch(t.app, command, args, [&](CommandResult result) { done.set_value(std::move(result)); });
  return done.get_future().get();
}

TEST(WarmupModelCommand, ReturnsAtOnceAndWarmsInTheBackground) {
  TestApp t;
  install_fake_engine(t, Json{{"load_ms", 300}});
  install_model(t, "medium");
  Dispatcher dispatcher = make_dispatcher(t.state(), t.platform, t.transcription);
  auto before = std::chrono::steady_clock::now();
  auto result = dispatch(t, dispatcher, "warmup_model", Json{{"modelMode", "medium"}, {"useGpu", true}, {"language", "uk"}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
  EXPECT_TRUE(testing::eventually([&] { return slot_has_engine(t); }, 10s));
  EXPECT_EQ(dispatch(t, dispatcher, "warmup_model", Json{{"modelMode", "medium"}, {"language", "uk"}}),
            std::unexpected(std::string("Invalid argument `useGpu` for command `warmup_model`: missing required key")));
  // A key no model has fails at once, as with every other model command.
  EXPECT_EQ(dispatch(t, dispatcher, "warmup_model", Json{{"modelMode", "nope"}, {"useGpu", true}, {"language", "uk"}}),
            std::unexpected(std::string("Unsupported model key: nope")));
}

}  // namespace
}  // namespace dorvel
