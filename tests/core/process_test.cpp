#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/process.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

// Signal 0 delivers nothing and just tests that the pid exists. A zombie still counts as existing,
// so false means the child was reaped, not merely killed.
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
  // The program exists here, so the error can only come from the working directory. Both failures
  // surface from spawn itself, not as a later exit status.
  auto bad_cwd = ChildProcess::spawn({.argv = {"true"}, .cwd = "/nonexistent-dir"});
  ASSERT_FALSE(bad_cwd);
  EXPECT_EQ(bad_cwd.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, TryWaitKillAndDestructionReapTheChild) {
  auto child = ChildProcess::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(child);
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  // Success with an empty value means the child is still running; a failed try_wait would be an
  // error instead.
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->describe(), "signal: 9 (SIGKILL)");

  // Kept outside the block because the child object is gone by the time the pid is checked.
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
  // The log is complete only once the child has ended, so wait comes before the read.
  ASSERT_TRUE(child->wait());
  EXPECT_EQ(testing::read_file(log), dir.path().string() + "\n");
}

TEST(ChildProcess, AChildThatMustDieWithUsOutlivesTheThreadThatStartedIt) {
  pid_t pid = 0;
  ChildProcess kept;
  // On Linux a parent-death signal fires when the thread that created the child exits, not just
  // when the whole process does. A child started straight from this short-lived thread would
  // therefore die at the join. The handle is moved out so that its destructor doesn't kill the
  // child first.
  std::thread([&] {
    auto child = ChildProcess::spawn({.argv = {"sleep", "30"}, .kill_with_parent = true});
    ASSERT_TRUE(child);
    pid = child->pid();
    kept = std::move(*child);
  }).join();
  // Gives a wrongly sent death signal time to take effect before the child is polled.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto status = kept.try_wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->has_value()) << "the child died with the thread that spawned it";
  EXPECT_TRUE(process_exists(pid));
}

}  // namespace
}  // namespace dorvel

namespace dorvel {
namespace {

// Lists another process's descriptors, so the one opened to read the directory doesn't show up in
// the result. Sorting is needed because directory order is unspecified.
std::vector<int> open_descriptors_of(pid_t pid) {
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    fds.push_back(std::stoi(entry.path().filename().string()));
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

TEST(ChildProcess, ChildrenGetOnlyTheStandardStreams) {
  // Libraries open descriptors without close-on-exec; none may reach a child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  for (bool with_parent : {false, true}) {
    auto child = ChildProcess::spawn({.argv = {"sleep", "30"}, .kill_with_parent = with_parent});
    ASSERT_TRUE(child) << child.error();
    // Right after the exec the dynamic loader holds the libraries it maps
    // open for a moment; a descriptor that leaked stays.
    std::vector<int> open;
    testing::eventually([&] { return (open = open_descriptors_of(child->pid())) == std::vector<int>{0, 1, 2}; },
                        std::chrono::seconds(2));
    EXPECT_EQ(open, (std::vector<int>{0, 1, 2})) << "kill_with_parent " << with_parent;
  }
  ::close(leaked);
}

TEST(ChildProcess, RunStopsAChildPastItsLimits) {
  using namespace std::chrono_literals;
  struct Case {
    std::vector<std::string> argv;
    RunLimits limits;
    std::string stopped_because;
  };
  // With exec, sleep takes the place of sh under the same pid, so the kill reaches it and no
  // grandchild is left holding the pipes. yes writes without end, so the size limit alone must
  // stop it.
  const Case cases[] = {
      {{"sh", "-c", "printf partial; exec sleep 30"}, {.time_limit = 300ms}, "did not finish within 300 ms"},
      // Output closed, process still running: the limit still holds.
      {{"sh", "-c", "exec >&- 2>&-; exec sleep 30"}, {.time_limit = 2s}, "did not finish within 2 s"},
      {{"yes"}, {.max_output_bytes = 65536}, "wrote more than 65536 bytes of output"},
  };
  for (const auto& c : cases) {
    auto output = ChildProcess::run({.argv = c.argv}, c.limits);
    // Hitting a limit is not an error of run: the result still arrives, with the reason in
    // stopped_because and the status of a killed child.
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stopped_because, c.stopped_because) << c.argv.back();
    EXPECT_EQ(output->status.describe(), "signal: 9 (SIGKILL)");
  }
  // Output written before the time limit is kept, so the caller gets "partial" and not an empty
  // string.
  auto partial = ChildProcess::run({.argv = cases[0].argv}, cases[0].limits);
  EXPECT_EQ(partial->stdout_bytes, "partial");

  auto in_time = ChildProcess::run({.argv = {"sh", "-c", "printf done"}}, {.time_limit = 10s});
  ASSERT_TRUE(in_time);
  EXPECT_EQ(in_time->stopped_because, std::nullopt);
  EXPECT_EQ(in_time->stdout_bytes, "done");
}

}  // namespace
}  // namespace dorvel
