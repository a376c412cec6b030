#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace dorvel {

// How a child's standard stream is connected.
enum class Stdio { Inherit, Null, Pipe, File };

struct SpawnOptions {
  // argv[0] is the program: a path, or a bare name looked up on PATH. Nothing
  // ever passes through a shell.
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  std::optional<std::filesystem::path> stdout_file;  // with Stdio::File (appended)
  std::optional<std::filesystem::path> stderr_file;  // with Stdio::File (appended)
  // Make the child die with this process, even when this process is killed.
  bool kill_with_parent = false;
  // Descriptors of this process the child gets as the given numbers (3 and
  // up), the only ones besides its standard streams that it inherits. The
  // caller keeps its own descriptors open until spawn returns.
  struct PassedFd {
    int from = -1;
    int as = -1;
  };
  std::vector<PassedFd> pass_fds;
};

// How a child ended.
struct ExitStatus {
  int code = 0;        // exit code when exited normally
  int signal = 0;      // terminating signal, 0 when it exited normally
  bool success() const { return signal == 0 && code == 0; }
  // "exit status: 3" or "signal: 9 (SIGKILL)".
  std::string describe() const;
};

// Bounds on a child run to completion: past either, the child is killed and
// reaped and the run fails.
struct RunLimits {
  std::optional<std::chrono::milliseconds> time_limit;
  // Standard output and standard error together.
  std::size_t max_output_bytes = std::numeric_limits<std::size_t>::max();
};

// Output of a child run to completion.
struct ProcessOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // Set when a limit stopped the child: "did not finish within 600 s",
  // "wrote more than 8 MiB of output". The output is what came before.
  std::optional<std::string> stopped_because;
};

// Owns one child process. Destroying a ChildProcess that still runs kills it
// and reaps it, so no child outlives its owner and none is left a zombie.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  // Errors read like "No such file or directory (os error 2)".
  static std::expected<ChildProcess, std::string> spawn(const SpawnOptions& options);

  // Runs to completion, reading stdout and stderr (both piped) concurrently.
  // A child past one of the limits is killed and reaped, and the output says
  // why (stopped_because).
  static std::expected<ProcessOutput, std::string> run(SpawnOptions options, const RunLimits& limits = {});

  pid_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }

  // Non-blocking: the exit status when the child has ended, nullopt while it runs.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  std::expected<ExitStatus, std::string> wait();
  // Forced kill (SIGKILL); a child that already ended is not an error.
  std::expected<void, std::string> kill();

  // Reads the piped stream to its end (blocking) and closes it.
  std::expected<std::string, std::string> read_stdout_to_end();
  std::expected<std::string, std::string> read_stderr_to_end();
  void close_pipes();

 private:
  void reset() noexcept;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

}  // namespace dorvel
