#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "core/private_files.hpp"
#include "core/dispatcher.hpp"
#include "app/command_table.hpp"
#include "storage/app_state_store.hpp"
#include "tests/transcription/engine_fixtures.hpp"
#include "transcription/arguments.hpp"
#include "transcription/limits.hpp"
#include "transcription/server_manager.hpp"
#include "transcription/warmup.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;
using testing::install_fake_server;
using testing::install_model;
using testing::recorded_server_argvs;
using testing::TestApp;
using testing::test_whisper_dir;

// Gives "<absent>" both when the flag is missing and when it is the last argument, so a failed
// comparison prints something readable and nothing past the end is read. For {"-l", "en"} the flag
// "-l" yields "en"; the first occurrence wins.
std::string value_after(const std::vector<std::string>& argv, const std::string& flag) {
  auto it = std::find(argv.begin(), argv.end(), flag);
  return it != argv.end() && it + 1 != argv.end() ? *(it + 1) : std::string("<absent>");
}

// One slot goes through five calls that must cause four starts: the first call, no start for the
// equivalent second call, then one for each of three changes. The recorded command lines are
// therefore indexed 0 to 3 in start order.
TEST(EnsureWhisperServer, ReusesAMatchingServerAndReplacesItOnAnyChange) {
  TestApp t;
  auto records = install_fake_server(t);
  auto fast = install_model(t, "fast");
  auto medium = install_model(t, "medium");
  std::optional<WhisperServer> slot;

  auto first = ensure_whisper_server(slot, test_whisper_dir(t), fast, true, "uk");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->request_path.starts_with("/dorvel/"));
  // The prefix "/dorvel/" is 8 characters and 32 lower-case hex digits follow, 40 in total. The
  // search below starts at offset 8 because the prefix itself contains characters outside the hex
  // set.
  EXPECT_EQ(first->request_path.size(), 8u + 32u);
  EXPECT_EQ(first->request_path.find_first_not_of("0123456789abcdef", 8), std::string::npos);
  const pid_t first_pid = slot->child.pid();

  // Same model, GPU flag and language (after normalisation): the same process.
  auto again = ensure_whisper_server(slot, test_whisper_dir(t), fast, true, " UK ");
  ASSERT_TRUE(again);
  EXPECT_EQ(slot->child.pid(), first_pid);
  EXPECT_EQ(again->port, first->port);
  EXPECT_EQ(again->request_path, first->request_path);
  // The count also catches a second process that was started and then thrown away, which the
  // unchanged pid would not show.
  EXPECT_EQ(recorded_server_argvs(records).size(), 1u);

  struct Change {
    std::filesystem::path model;
    bool gpu;
    const char* language;
  };
  // Each entry differs from the state before it in one respect: language uk to en, then GPU on to
  // off, then model fast to medium. A missing replacement thus points at the field that was not
  // compared. "EN" followed by "en" counts as the same language, so the second step tests the GPU
  // flag alone.
  for (const Change& change : {Change{fast, true, "EN"}, Change{fast, false, "en"}, Change{medium, false, "en"}}) {
    pid_t before = slot->child.pid();
    auto replaced = ensure_whisper_server(slot, test_whisper_dir(t), change.model, change.gpu, change.language);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_NE(slot->child.pid(), before);
    // A killed child keeps its pid as a zombie until its parent waits for it, so the old server
    // has to be both killed and waited for by the time the call returns.
    EXPECT_FALSE(testing::process_exists(before)) << "the replaced server was not killed and reaped";
    EXPECT_NE(replaced->request_path, first->request_path);
  }
  auto argvs = recorded_server_argvs(records);
  // Must stop the test on a mismatch, because the checks below index up to argvs[3].
  ASSERT_EQ(argvs.size(), 4u);
  EXPECT_EQ(value_after(argvs[1], "-l"), "en");
  // "-ng" is expected as the last argument when the GPU is off, which is why back() is enough to
  // tell the two settings apart.
  EXPECT_NE(argvs[1].back(), "-ng");
  EXPECT_EQ(argvs[2].back(), "-ng");
  EXPECT_EQ(value_after(argvs[3], "-m"), medium.string());
  // The slot describes the server that runs now, with the language in its normalised form; a later
  // call can be matched against these values.
  EXPECT_EQ(slot->model_file, medium);
  EXPECT_EQ(slot->language, "en");
  EXPECT_FALSE(slot->use_gpu);
}

TEST(EnsureWhisperServer, NoticesAKilledServerAndStartsANewOne) {
  TestApp t;
  install_fake_server(t);
  auto model = install_model(t, "fast");
  std::optional<WhisperServer> slot;
  ASSERT_TRUE(ensure_whisper_server(slot, test_whisper_dir(t), model, true, "uk"));
  const pid_t killed = slot->child.pid();
  // The signal goes straight to the process, so the slot still holds a child that looks present
  // but is dead. The wait below gives up after about one second (100 rounds of 10 ms).
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  // Let the kernel finish the kill so the next call sees it.
  for (int i = 0; i < 100 && !slot->child.try_wait().value().has_value(); ++i) std::this_thread::sleep_for(10ms);

  auto replaced = ensure_whisper_server(slot, test_whisper_dir(t), model, true, "uk");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_NE(slot->child.pid(), killed);
  // A new pid shows that something was started; the health check shows that the returned port and
  // path really answer.
  EXPECT_TRUE(whisper_server_is_healthy(*replaced));
}

// The check follows reset() directly, without polling, so destroying the server has to kill the
// child and wait for it before returning. The pid is copied first because the child object is gone
// afterwards.
TEST(EnsureWhisperServer, DroppingTheServerKillsAndReapsItsChild) {
  TestApp t;
  install_fake_server(t);
  auto model = install_model(t, "fast");
  std::optional<WhisperServer> slot;
  ASSERT_TRUE(ensure_whisper_server(slot, test_whisper_dir(t), model, true, "uk"));
  const pid_t pid = slot->child.pid();
  slot.reset();
  EXPECT_FALSE(testing::process_exists(pid));
}

// The fake accepts the start but its health request hangs, so the 1500 ms limit has to end the
// wait. Port, request path and thread count vary from run to run; they are read out of the message
// and used to build the full text it must equal.
TEST(EnsureWhisperServer, TimesOutWithTheCommandAndTheServersOwnExplanation) {
  TestApp t;
  // The model lives under a folder whose name needs quoting.
  auto model = t.checkout() / "Application Support" / "it's.bin";
  testing::write_file(model, "model");
  // The text has leading blanks and trailing newlines on purpose: the message must show it
  // trimmed, while the log file must keep it as written.
  install_fake_server(t, Json{{"stderr", "  whisper_init: failed to load model\n\n"}, {"health", Json{{"hang", true}}}});
  std::optional<WhisperServer> slot;
  auto started = std::chrono::steady_clock::now();
  auto result = ensure_whisper_server(slot, test_whisper_dir(t), model, false, "en", 1500ms);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  // A failed start leaves the slot empty rather than holding a server that never became ready.
  EXPECT_FALSE(slot.has_value());
  EXPECT_GE(waited, 1500ms);

  // Rebuild the expected text from the parts the message names.
  const std::string& message = result.error();
  auto port_at = message.find("127.0.0.1:") + 10;
  std::string port = message.substr(port_at, message.find('/', port_at) - port_at);
  std::string request_path = message.substr(message.find('/', port_at), 40);
  // Skips the 4 characters of " -t "; stoul then stops at the first non-digit, so the rest of the
  // command after the number does no harm.
  auto threads_at = message.find(" -t ") + 4;
  unsigned threads = static_cast<unsigned>(std::stoul(message.substr(threads_at)));
  EXPECT_GE(threads, 1u);
  EXPECT_LE(threads, 4u);
  // Built with the same helper the message is expected to use, so an argument added or reordered
  // there does not need a second edit here.
  std::vector<std::string> args =
      whisper_server_args(static_cast<std::uint16_t>(std::stoi(port)), request_path, model, "en", threads, false);
  EXPECT_EQ(message, fmt::format("Timed out waiting for whisper-server on 127.0.0.1:{}{}\n\nCommand:\n{} {}\n\n"
                                 "stderr:\nwhisper_init: failed to load model",
                                 port, request_path, (test_whisper_dir(t) / "build/bin/whisper-server").string(),
                                 shellish_args(args)));
  // The comparison above runs shellish_args on the expected side as well and could not expose a
  // quoting mistake in it. This spells the result out: the apostrophe in it's.bin closes the
  // quoted part, appears escaped, and a new quoted part opens.
  EXPECT_NE(message.find("-m '" + t.checkout().string() + "/Application Support/it'\\''s.bin'"), std::string::npos);

  // The log file stays behind with the server's output, private like the
  // recordings it may describe.
  auto log = private_temp_dir().value() / fmt::format("quillet-whisper-server-{}-{}.log", ::getpid(), port);
  EXPECT_EQ(testing::read_file(log), "  whisper_init: failed to load model\n\n");
  // lstat looks at the entry itself and does not follow a symbolic link. The mask 07777 keeps the
  // set-id and sticky bits in the comparison, so the mode has to be exactly 0600.
  struct stat info {};
  ASSERT_EQ(::lstat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::filesystem::remove(log);
}

// Both cases exit before they are ready, but just the one whose output speaks of a model that
// could not be loaded may add the advice to reinstall it. A port that could not be bound says
// nothing about the model file.
TEST(EnsureWhisperServer, AServerThatExitsWhileStartingIsNoticedAtOnce) {
  struct Case {
    std::string log;
    int status;
    bool model_advice;
  };
  const Case cases[] = {
      {"whisper_model_load: invalid model data (bad magic)\nerror: failed to initialize whisper context", 3, true},
      {"couldn't bind to server socket: hostname=127.0.0.1 port=1", 1, false},
  };
  // A fresh app and slot for each case keep the fake's settings and its records from carrying
  // over.
  for (const auto& c : cases) {
    TestApp t;
    auto model = install_model(t, "fast");
    install_fake_server(t, Json{{"stderr", c.log + "\n"}, {"exit", c.status}});
    std::optional<WhisperServer> slot;
    // With the full start limit: only noticing the exit ends this early with
    // this message rather than a time-out.
    auto result = ensure_whisper_server(slot, test_whisper_dir(t), model, true, "uk");
    ASSERT_FALSE(result);
    EXPECT_FALSE(slot.has_value());
    const std::string advice = fmt::format(
        " The model file {} could not be loaded; it may be damaged or incomplete. Reinstall the model.", model.string());
    // Start and end of the message are compared, not the text between them. With status 3 it
    // begins "whisper-server exited while starting (exit status: 3). The model file"; with status
    // 1 the blank line follows the full stop directly.
    EXPECT_TRUE(result.error().starts_with(fmt::format("whisper-server exited while starting (exit status: {}).{}\n\n",
                                                       c.status, c.model_advice ? advice : "")))
        << result.error();
    EXPECT_TRUE(result.error().ends_with("\n\nstderr:\n" + c.log)) << result.error();
  }
}

TEST(EnsureWhisperServer, RefusesAListenerThatIsNotTheStartedChild) {
  TestApp t;
  auto model = install_model(t, "fast");
  auto impostor = testing::install_impostor_server(t);
  std::optional<WhisperServer> slot;
  auto result = ensure_whisper_server(slot, test_whisper_dir(t), model, true, "uk");
  // The impostors are not owned by the slot, so nothing else here ends them. This has to come
  // before the assertions, since a failing ASSERT returns from the test and would leave them
  // running.
  for (pid_t pid : testing::recorded_server_pids(impostor)) ::kill(pid, SIGKILL);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Refusing 127.0.0.1:")) << result.error();
  EXPECT_NE(result.error().find("another process listens on the port"), std::string::npos) << result.error();
  EXPECT_FALSE(slot.has_value());
  // The refusal must come before any audio is sent to the foreign listener.
  EXPECT_TRUE(testing::recorded_inference_requests(impostor).empty());
}

TEST(EnsureWhisperServer, ANeverListeningServerWithoutOutputSaysSo) {
  TestApp t;
  auto model = install_model(t, "fast");
  install_fake_server(t, Json{{"listen", false}});
  std::optional<WhisperServer> slot;
  // The short limit keeps the test quick; an empty log is replaced by a fixed sentence so the
  // message never ends in a bare "stderr:" heading.
  auto result = ensure_whisper_server(slot, test_whisper_dir(t), model, true, "uk", 400ms);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Timed out waiting for whisper-server on 127.0.0.1:"));
  EXPECT_TRUE(result.error().ends_with("\n\nstderr:\nNo stderr output from whisper-server.")) << result.error();
}

TEST(EnsureWhisperServer, WaitsForAModelThatLoadsSlowly) {
  TestApp t;
  auto model = install_model(t, "fast");
  install_fake_server(t, Json{{"load_ms", 700}});
  std::optional<WhisperServer> slot;
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(ensure_whisper_server(slot, test_whisper_dir(t), model, true, "uk"));
  // The lower bound shows that the call waits for the model to load and does not return as soon as
  // the process exists.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
}

// No fake is installed, so both lookups fail. The bundled program is sought beside the running
// executable, which here is the test binary found through /proc/self/exe.
TEST(EnsureWhisperServer, MissingProgramNamesBothPlaces) {
  TestApp t;
  std::optional<WhisperServer> slot;
  auto result = ensure_whisper_server(slot, test_whisper_dir(t), install_model(t, "fast"), true, "uk");
  auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(result, std::unexpected(fmt::format(
                        "whisper-server was not found. Checked bundled sidecar {} and dev path {}.",
                        (exe_dir / "whisper-server").string(), (test_whisper_dir(t) / "build/bin/whisper-server").string())));
}

TEST(StopChildAndReadStderrLog, KillsTheChildAndTrimsTheLog) {
  testing::TempDir dir;
  auto child = ChildProcess::spawn(SpawnOptions{.argv = {"sleep", "30"}, .cwd = {}, .stdout_file = {}, .stderr_file = {}});
  ASSERT_TRUE(child);
  testing::write_file(dir / "log", "\n  line one\nline two  \n");
  EXPECT_EQ(stop_child_and_read_stderr_log(*child, dir / "log"), "line one\nline two");
  // sleep would run for 30 seconds, so a SIGKILL status proves that the function ended it.
  // Dereferencing the result relies on the child being finished when the function returns.
  EXPECT_EQ(child->try_wait().value()->signal, SIGKILL);
  auto other = ChildProcess::spawn(SpawnOptions{.argv = {"sleep", "30"}, .cwd = {}, .stdout_file = {}, .stderr_file = {}});
  // A log that does not exist gives the same sentence as an empty one, not an error.
  EXPECT_EQ(stop_child_and_read_stderr_log(*other, dir / "missing"), "No stderr output from whisper-server.");
}

// Warm-up.

void save_state(const TestApp& t, const std::string& preset, std::optional<std::string> language) {
  PersistedAppState state;
  state.preset = preset;
  state.language = std::move(language);
  // An ASSERT in a helper returns from the helper only: the calling test is marked as failed but
  // goes on. It also requires the helper to return void.
  ASSERT_TRUE(save_app_state(t.app, state));
}

// A lock that cannot be obtained counts as no server. The guard is local, so the lock is released
// on return and background work can change the slot between two polls.
bool slot_has_server(const TestApp& t) {
  auto slot = t.state().whisper_server.lock();
  return slot && (*slot)->has_value();
}

TEST(WarmupWhisperServer, StartsTheServerForAnInstalledModelOnly) {
  TestApp t;
  auto records = install_fake_server(t);
  ASSERT_TRUE(warmup_whisper_server(t.app, t.state().whisper_server, t.state().recording, t.transcription, "fast", true, "en"));  // not installed: nothing, no error
  EXPECT_FALSE(slot_has_server(t));
  EXPECT_EQ(warmup_whisper_server(t.app, t.state().whisper_server, t.state().recording, t.transcription, "tiny", true, "en"), std::unexpected(std::string("Unsupported model key: tiny")));

  install_model(t, "fast");
  ASSERT_TRUE(warmup_whisper_server(t.app, t.state().whisper_server, t.state().recording, t.transcription, "fast", false, " En"));
  ASSERT_TRUE(slot_has_server(t));
  auto argvs = recorded_server_argvs(records);
  ASSERT_EQ(argvs.size(), 1u);
  EXPECT_EQ(value_after(argvs[0], "-l"), "en");
  EXPECT_EQ(argvs[0].back(), "-ng");
}

TEST(WarmupWhisperServer, DoesNothingWhileRecording) {
  TestApp t;
  auto records = install_fake_server(t);
  install_model(t, "fast");
  {
    auto recording = t.state().recording.lock();
    ASSERT_TRUE(recording);
    **recording = ActiveRecording{};
  }
  ASSERT_TRUE(warmup_whisper_server(t.app, t.state().whisper_server, t.state().recording, t.transcription, "fast", true, "uk"));
  EXPECT_FALSE(slot_has_server(t));
  EXPECT_TRUE(recorded_server_argvs(records).empty());
}

TEST(WarmupWhisperServer, APoisonedServerLockIsReported) {
  TestApp t;
  install_model(t, "fast");
  t.state().whisper_server.poison_for_test();
  EXPECT_EQ(warmup_whisper_server(t.app, t.state().whisper_server, t.state().recording, t.transcription, "fast", true, "uk"), std::unexpected(std::string("Whisper server lock was poisoned")));
}

TEST(WarmupWhisperServer, AServerThatDiesWhileIdleIsReaped) {
  TestApp t;
  install_fake_server(t);
  install_model(t, "fast");
  ASSERT_TRUE(warmup_whisper_server(t.app, t.state().whisper_server, t.state().recording, t.transcription, "fast", true, "uk"));
  pid_t pid = 0;
  {
    auto slot = t.state().whisper_server.lock();
    ASSERT_TRUE(slot && (*slot)->has_value());
    pid = (**slot)->child.pid();
  }
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Nobody asks for the server again: still the slot empties and no zombie
  // is left.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until && (slot_has_server(t) || testing::process_exists(pid))) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(slot_has_server(t));
  EXPECT_FALSE(testing::process_exists(pid)) << "the dead server was not reaped";
}

TEST(WarmupSavedWhisperServer, UsesTheSavedPresetAndLanguage) {
  TestApp t;
  auto records = install_fake_server(t);
  install_model(t, "fast");
  save_state(t, "cool", std::nullopt);
  ASSERT_TRUE(warmup_saved_whisper_server(t.app, t.state().whisper_server, t.state().recording, t.transcription));  // no language saved yet: nothing
  EXPECT_FALSE(slot_has_server(t));

  save_state(t, "cool", "en");
  ASSERT_TRUE(warmup_saved_whisper_server(t.app, t.state().whisper_server, t.state().recording, t.transcription));
  auto argvs = recorded_server_argvs(records);
  ASSERT_EQ(argvs.size(), 1u);
  EXPECT_EQ(value_after(argvs[0], "-m"), (test_whisper_dir(t) / "models" / "ggml-small.bin").string());
  EXPECT_EQ(argvs[0].back(), "-ng");
  EXPECT_EQ(value_after(argvs[0], "-l"), "en");
}

TEST(WarmupSavedWhisperServer, AnUnreadableStateCountsAsTheDefaults) {
  TestApp t;
  install_fake_server(t);
  install_model(t, "quality");
  testing::write_file(t.data_dir() / "app-state.json", "{ not json");
  // The default state has no language, so nothing starts and nothing fails.
  EXPECT_TRUE(warmup_saved_whisper_server(t.app, t.state().whisper_server, t.state().recording, t.transcription));
  EXPECT_FALSE(slot_has_server(t));
}

// Returns as soon as a server is in the slot, so a generous limit costs time only on failure.
// Running out of time gives false and leaves the verdict to the caller.
bool wait_for_server(const TestApp& t, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (slot_has_server(t)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ScheduleWhisperServerWarmup, WarmsTheSavedPresetInTheBackground) {
  TestApp t;
  install_fake_server(t);
  install_model(t, "quality");
  save_state(t, "quality", "uk");
  auto before = std::chrono::steady_clock::now();
  schedule_whisper_server_warmup(t.app, t.state().whisper_server, t.state().recording, t.transcription, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);
  EXPECT_TRUE(wait_for_server(t, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
}

TEST(WarmupModelCommand, ReturnsAtOnceAndWarmsInTheBackground) {
  TestApp t;
  install_fake_server(t, Json{{"load_ms", 300}});
  install_model(t, "medium");
  Dispatcher dispatcher = make_dispatcher(t.state(), t.platform, t.transcription);
  std::promise<CommandResult> done;
  auto before = std::chrono::steady_clock::now();
  dispatcher.dispatch(t.app, "warmup_model", Json{{"modelMode", "medium"}, {"useGpu", true}, {"language", "uk"}},
                      [&](CommandResult result) { done.set_value(std::move(result)); });
  auto result = done.get_future().get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
  EXPECT_TRUE(wait_for_server(t, 10s));

  std::promise<CommandResult> bad;
  dispatcher.dispatch(t.app, "warmup_model", Json{{"modelMode", "medium"}, {"language", "uk"}},
                      [&](CommandResult r) { bad.set_value(std::move(r)); });
  EXPECT_EQ(bad.get_future().get(),
            std::unexpected(std::string("Invalid argument `useGpu` for command `warmup_model`: missing required key")));
}

}  // namespace
}  // namespace dorvel
