#include <signal.h>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "storage/persisted_state.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

// `program` with the arguments, without any display, stopped if it runs past
// a few seconds.
testing::CommandRun run_without_display(const std::string& program, const std::vector<std::string>& args) {
  SpawnOptions options;
  options.argv = {"/usr/bin/env", "DISPLAY=", "WAYLAND_DISPLAY=", "WAYLAND_SOCKET=", program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto output = ChildProcess::run(options, {.time_limit = std::chrono::seconds(20)});
  testing::CommandRun run;
  if (!output) return run;
  run.exit_code = output->stopped_because ? -1 : output->status.code;
  run.out = std::move(output->stdout_bytes);
  run.err = std::move(output->stderr_bytes);
  return run;
}

TEST(Cli, ABuildWithoutTheDevelopmentSwitchesRefusesThemAndTheDevelopmentBuildKeepsThem) {
  const std::vector<std::vector<std::string>> starts = {
      {"--dev-server"}, {"--automation"}, {"--hidden", "--automation"}, {"--dev-server", "invoke", "model_statuses"}};
  for (const auto& args : starts) {
    const std::string& named = args[0] == "--hidden" ? args[1] : args[0];
    auto refused = run_without_display(DORVEL_WITHOUT_DEVELOPMENT_SWITCHES, args);
    EXPECT_EQ(refused.exit_code, 2) << named;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "dorvel: " + named + " is only in development builds; this build does not have it\n");
    // The development build takes them as start options (and, without a
    // display, stops for want of one).
    auto kept = run_without_display(DORVEL_BINARY, {args[0]});
    EXPECT_EQ(kept.exit_code, 1) << named;
    EXPECT_EQ(kept.err, "Dorvel could not start: no display is set (neither WAYLAND_DISPLAY nor DISPLAY names one)\n");
  }
  auto release_help = run_without_display(DORVEL_WITHOUT_DEVELOPMENT_SWITCHES, {"--help"});
  ASSERT_EQ(release_help.exit_code, 0);
  EXPECT_EQ(release_help.out.find("--dev-server"), std::string::npos) << release_help.out;
  auto development_help = run_without_display(DORVEL_BINARY, {"--help"});
  EXPECT_NE(development_help.out.find("dorvel --dev-server "), std::string::npos) << development_help.out;
}

TEST(Cli, InvokePrintsTheReplyOnOneLineOrTheErrorWithExitOne) {
  testing::TempDir home;
  std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.path().string()}};

  auto loaded = testing::run_dorvel({"invoke", "load_app_state"}, env);
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(loaded.out,
            std::string(R"({"preset":"quality","dictationMode":"clean","submitAfterPaste":false,"keepClipboard":false,"prompt":")") +
                kDefaultPrompt + R"(","history":[],"onboardingComplete":false,"startAtLogin":false,"showLiveWords":true})" + "\n");

  auto unknown = testing::run_dorvel({"invoke", "transcribe_filez", "{}"}, env);
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Unknown command: transcribe_filez\n");

  auto bad_args = testing::run_dorvel({"invoke", "save_app_state", R"({"state":{"preset":"cool"}})"}, env);
  EXPECT_EQ(bad_args.exit_code, 1);
  EXPECT_EQ(bad_args.err, "Invalid argument `state` for command `save_app_state`: missing field `prompt`\n");
}

// On a machine without a display the command line has no desktop session:
// the commands that need one answer as a session that lets nobody press keys
// or see the window in front, and a paste fails at its first step.
TEST(Cli, WithoutADisplayTheCommandsKnowThereIsNoDesktopSession) {
  testing::TempDir home;
  std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.path().string()},
                                            {"DISPLAY", ""},
                                            {"WAYLAND_DISPLAY", ""},
                                            {"WAYLAND_SOCKET", ""},
                                            {"XDG_SESSION_TYPE", "tty"}};
  auto capabilities = testing::run_dorvel({"invoke", "desktop_capabilities"}, env);
  ASSERT_EQ(capabilities.exit_code, 0) << capabilities.err;
  Json record = Json::parse(capabilities.out);
  EXPECT_EQ(record["session"], "none");
  EXPECT_EQ(record["paste"], "none");
  EXPECT_EQ(record["pasteAccess"], "denied");
  EXPECT_EQ(record["pasteTarget"], "none");

  auto status = testing::run_dorvel({"invoke", "permission_status"}, env);
  ASSERT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(Json::parse(status.out)["accessibility_granted"], false);

  auto pasted = testing::run_dorvel(
      {"invoke", "paste_text_to_app", R"({"text":"x","targetApp":"Kate","targetBundleId":"org.kde.kate"})"}, env);
  EXPECT_EQ(pasted.exit_code, 1);
  EXPECT_EQ(pasted.out, "");
  EXPECT_TRUE(pasted.err.starts_with("Failed to open clipboard: ")) << pasted.err;
}

TEST(Cli, DeeplyNestedArgumentsAreRefusedNotACrash) {
  testing::TempDir home;
  // 16,562 levels once overflowed the stack in save_app_state.
  const std::string deep = "{\"state\":" + std::string(16562, '[') + std::string(16562, ']') + "}";
  auto run = testing::run_dorvel({"invoke", "save_app_state", deep}, {{"XDG_DATA_HOME", home.path().string()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "The arguments are nested deeper than 128 levels\n");
  // The refusal has to come before the save, so no state file may appear.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "app.dorvel.Dorvel" / "app-state.json"));
}

TEST(Cli, SaveThenLoadRoundTripsThroughTheDataFolder) {
  testing::TempDir home;
  std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.path().string()}};
  auto saved = testing::run_dorvel(
      {"invoke", "save_app_state",
       R"({"state":{"preset":"cool","language":" EN ","keepClipboard":true,"prompt":"","history":[],"installId":"abc","unknownKey":1}})"},
      env);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(saved.out, "null\n");
  EXPECT_TRUE(std::filesystem::exists(home.path() / "app.dorvel.Dorvel" / "app-state.json"));
  auto loaded = testing::run_dorvel({"invoke", "load_app_state"}, env);
  ASSERT_EQ(loaded.exit_code, 0);
  EXPECT_EQ(loaded.out,
            R"({"preset":"cool","dictationMode":"clean","language":"en","submitAfterPaste":false,"keepClipboard":true,"prompt":"","history":[],"onboardingComplete":false,"installId":"abc","startAtLogin":false,"showLiveWords":true})"
            "\n");
}

TEST(Cli, ModelStatusesListsTheCatalogueInOrderAndHelpListsCommands) {
  testing::TempDir home;
  auto statuses = testing::run_dorvel({"invoke", "model_statuses"}, {{"XDG_DATA_HOME", home.path().string()}});
  ASSERT_EQ(statuses.exit_code, 0) << statuses.err;
  auto list = Json::parse(statuses.out);
  ASSERT_EQ(list.size(), 4u);
  std::vector<std::string> keys;
  for (const auto& status : list) keys.push_back(status["key"]);
  // Comparing whole vectors pins the order as well as the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"max", "quality", "medium", "fast"}));

  auto help = testing::run_dorvel({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("load_app_state"), std::string::npos);
  EXPECT_NE(help.out.find("invoke <command>"), std::string::npos);
}

// What the terminal shows of a name it was given is readable and whole: no
// raw control bytes or invalid UTF-8, and nothing cut off at a NUL.
TEST(Cli, NamesFromTheUserAreShownEscapedAndWhole) {
  testing::TempDir home;
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.path().string()}};
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"invoke", "bad\xff\x01\x1b[31mname"}, "Unknown command: bad\xEF\xBF\xBD\\u0001\\u001b[31mname\n"},
      {{"invoke", std::string(300, 'q')}, "Unknown command: " + std::string(80, 'q') + "...\n"},
      {{"invoke", "download_model", R"({"modelKey":"fa\u0000st\u001b[2J"})"},
       "Unsupported model key: fa\\u0000st\\u001b[2J\n"},
      {{"invoke", "warmup_model", R"({"modelMode":"x\u0000y","useGpu":true,"language":"uk"})"},
       "Unsupported model key: x\\u0000y\n"},
  };
  for (const auto& c : cases) {
    auto run = testing::run_dorvel(c.args, env);
    EXPECT_EQ(run.exit_code, 1) << c.args[1];
    EXPECT_EQ(run.err, c.err) << c.args[1];
  }
  auto option = testing::run_dorvel({"--bell\x07"}, env);
  EXPECT_EQ(option.exit_code, 2);
  EXPECT_TRUE(option.err.starts_with("Unknown option: --bell\\u0007\n")) << option.err;
}

// The XDG rules ignore a relative XDG_DATA_HOME, and HOME must be absolute:
// the message names which one stood in the way.
TEST(Cli, ARelativeDataHomeOrHomeIsNamed) {
  testing::TempDir home;
  struct Case {
    std::string xdg_data_home, home;
    std::string err;  // empty: the home directory's data folder is used
  };
  const std::string prefix = "Failed to resolve app data directory: the home directory is unknown (";
  const Case cases[] = {
      {"", "relative/home", prefix + "HOME is a relative path (relative/home); it must be absolute)\n"},
      {"data", "relative/home",
       prefix + "XDG_DATA_HOME is a relative path (data), which is ignored, and HOME is a relative path "
                "(relative/home); it must be absolute)\n"},
      {"data\x1b[2J", "home\n", prefix + "XDG_DATA_HOME is a relative path (data\\u001b[2J), which is ignored, and "
                                         "HOME is a relative path (home\\n); it must be absolute)\n"},
      {"data", home.path().string(), ""},
  };
  for (const auto& c : cases) {
    auto run = testing::run_dorvel({"invoke", "save_app_state", R"({"state":{"preset":"q","prompt":"","history":[]}})"},
                                   {{"XDG_DATA_HOME", c.xdg_data_home}, {"HOME", c.home}});
    EXPECT_EQ(run.err, c.err) << c.xdg_data_home << " / " << c.home;
    EXPECT_EQ(run.exit_code, c.err.empty() ? 0 : 1) << c.xdg_data_home << " / " << c.home;
  }
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/share/app.dorvel.Dorvel/app-state.json"))
      << "a relative XDG_DATA_HOME is ignored";
}

// From the command line a warm-up would load a model into an engine that
// ends with the command: it says what a warm-up needs instead of doing
// nothing and answering null.
TEST(Cli, AWarmUpNeedsTheRunningApplication) {
  testing::TempDir home;
  auto run = testing::run_dorvel({"invoke", "warmup_model", R"({"modelMode":"fast","useGpu":true,"language":"uk"})"},
                                 {{"XDG_DATA_HOME", home.path().string()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "warmup_model needs the running Dorvel application: a warm-up keeps the model loaded in the application "
            "for its next dictation, and the engine of `dorvel invoke` ends with the command. To check that a model "
            "loads and runs, transcribe a file with it: dorvel transcribe FILE --model KEY\n");
  auto unknown = testing::run_dorvel({"invoke", "warmup_model", R"({"modelMode":"nope","useGpu":true,"language":"uk"})"},
                                     {{"XDG_DATA_HOME", home.path().string()}});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Unsupported model key: nope\n");
}

}  // namespace
// What a key binding of the desktop runs: without a Dorvel on the user's bus
// it says so and fails, instead of waiting for an answer.
TEST(Cli, DictationCommandsNeedTheRunningApplication) {
  SpawnOptions daemon;
  daemon.argv = {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"};
  auto started = ChildProcess::run(daemon);
  ASSERT_TRUE(started && started->status.success());
  std::string address = started->stdout_bytes.substr(0, started->stdout_bytes.find('\n'));
  int pid = std::stoi(started->stdout_bytes.substr(started->stdout_bytes.find('\n') + 1));
  for (const char* action : {"toggle", "stop", "cancel", "pause"}) {
    auto run = testing::run_dorvel({action}, {{"DBUS_SESSION_BUS_ADDRESS", address}});
    EXPECT_EQ(run.exit_code, 1) << action;
    EXPECT_EQ(run.err, "Dorvel is not running: start it first (it then waits in the tray)\n") << action;
  }
  auto extra = testing::run_dorvel({"toggle", "now"}, {{"DBUS_SESSION_BUS_ADDRESS", address}});
  EXPECT_EQ(extra.exit_code, 2);
  ::kill(pid, SIGTERM);
}

}  // namespace dorvel
