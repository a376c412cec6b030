#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ChildProcess, RunCapturesBothStreamsAndTheStatusWithoutAShell) {
  auto output = ChildProcess::run({.argv = {"sh", "-c", "printf out; printf err >&2; exit 3"}});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_bytes, "out");
  EXPECT_EQ(output->stderr_bytes, "err");
  EXPECT_EQ(output->status.describe(), "exit status: 3");

  // An argument full of shell syntax reaches the program unchanged.
  auto echoed = ChildProcess::run({.argv = {"printf", "%s", "$(rm -rf /); 'quoted' `x`"}});
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->stdout_bytes, "$(rm -rf /); 'quoted' `x`");
}

TEST(ChildProcess, ReportsAMissingProgramAndAMissingWorkingDirectory) {
  auto missing = ChildProcess::spawn({.argv = {"/nonexistent/whisper-server"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto bad_cwd = ChildProcess::spawn({.argv = {"true"}, .cwd = "/nonexistent-dir"});
  ASSERT_FALSE(bad_cwd);
  EXPECT_EQ(bad_cwd.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, TryWaitKillAndDestructionReapTheChild) {
  auto child = ChildProcess::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(child);
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->describe(), "signal: 9 (SIGKILL)");

  pid_t pid;
  {
    auto sleeper = ChildProcess::spawn({.argv = {"sleep", "30"}});
    ASSERT_TRUE(sleeper);
    pid = sleeper->pid();
    EXPECT_TRUE(process_exists(pid));
  }
  // Killed and reaped: not even a zombie is left.
  EXPECT_FALSE(process_exists(pid));
}

TEST(ChildProcess, FileRedirectionAndWorkingDirectory) {
  testing::TempDir dir;
  auto log = dir / "child.log";
  auto child = ChildProcess::spawn({.argv = {"sh", "-c", "pwd >&2"},
                                    .cwd = dir.path(),
                                    .stderr_mode = Stdio::File,
                                    .stderr_file = log});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(testing::read_file(log), dir.path().string() + "\n");
}

TEST(ChildProcess, AChildThatMustDieWithUsOutlivesTheThreadThatStartedIt) {
  pid_t pid = 0;
  ChildProcess kept;
  std::thread([&] {
    auto child = ChildProcess::spawn({.argv = {"sleep", "30"}, .kill_with_parent = true});
    ASSERT_TRUE(child);
    pid = child->pid();
    kept = std::move(*child);
  }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto status = kept.try_wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->has_value()) << "the child died with the thread that spawned it";
  EXPECT_TRUE(process_exists(pid));
}

}  // namespace
}  // namespace dorvel
