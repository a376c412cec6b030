#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/bounded_file.hpp"
#include "core/system.hpp"
#include "core/try.hpp"

namespace dorvel {

std::string ExitStatus::describe() const {
  if (signal != 0) {
    // sigabbrev_np returns null for a number it has no name for, and then the number stands alone.
    const char* name = sigabbrev_np(signal);
    return name ? fmt::format("signal: {} (SIG{})", signal, name) : fmt::format("signal: {}", signal);
  }
  return fmt::format("exit status: {}", code);
}

namespace {

// Decodes the raw waitpid value. After exit(3) code is 3 and signal 0; after SIGKILL signal is 9
// and code stays 0, so code alone does not prove success.
ExitStatus status_from_wait(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

// The program to exec, resolved before forking so the child only makes
// async-signal-safe calls.
std::expected<std::string, int> resolve_program(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  // A name with a slash skips the search and is not checked here. execv reports a missing file
  // later, and resolves a relative path after the child's chdir to cwd.
  if (program.find('/') != std::string::npos) return program;
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  int last_error = ENOENT;
  // The comparison includes path.size() so that a trailing colon still yields its empty last
  // entry, which means the current directory. For "/bin:" the first pass covers 0 to 4, the second
  // starts at 5 with an empty entry, and start then becomes 6 and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = (std::filesystem::path(dir) / program).string();
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // Not being in this directory is ordinary. Another error, such as EACCES, is kept so that the
    // caller learns of a program that was found but may not be run, unless a later directory has a
    // usable one.
    if (errno != ENOENT && errno != ENOTDIR) last_error = errno;
    start = end + 1;
  }
  return std::unexpected(last_error);
}

// Returns the descriptor the child shall use, -2 to leave the stream inherited, or -1 with the
// errno in *error_out. for_write is seen from the child: true for its output streams. Only the
// Pipe mode sets *pipe_parent_end, and the caller then owns both ends.
int open_for_child(Stdio mode, const std::optional<std::filesystem::path>& file, bool for_write, int* pipe_parent_end,
                   int* error_out) {
  switch (mode) {
    case Stdio::Inherit:
      return -2;
    case Stdio::Null: {
      int fd = ::open("/dev/null", (for_write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
      if (fd < 0) *error_out = errno;
      return fd;
    }
    case Stdio::File: {
      if (!file) {
        *error_out = EINVAL;
        return -1;
      }
      // A child's output file is always one of ours: never reached through a
      // symbolic link, never readable by others when it is new.
      int fd = ::open(file->c_str(), (for_write ? (O_WRONLY | O_CREAT | O_APPEND) : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) *error_out = errno;
      return fd;
    }
    case Stdio::Pipe: {
      int fds[2];
      if (int err = system::close_on_exec_pipe(fds); err != 0) {
        *error_out = err;
        return -1;
      }
      if (for_write) {
        *pipe_parent_end = fds[0];
        return fds[1];
      }
      *pipe_parent_end = fds[1];
      return fds[0];
    }
  }
  return -2;
}

struct PreparedSpawn {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  int child_fds[3] = {-2, -2, -2};
  std::vector<SpawnOptions::PassedFd> pass_fds;
  bool kill_with_parent = false;
  // Highest descriptor number to close in the child when close_range is
  // not available; read before forking.
  int max_fd = 1024;
};

// After the standard streams are in place, nothing else this process has
// open may reach the child: libraries open descriptors without
// close-on-exec (random sources, sockets), and a child must not hold them.
// Marking them close-on-exec rather than closing keeps the pipe that reports
// a failed exec working until the exec itself. Async-signal-safe.
void close_inherited_descriptors(int max_fd) {
  // One call covers every descriptor from 3 upwards; the loop below is the fallback when it fails.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd <= max_fd; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    // F_GETFD fails for a number that is not open, and such numbers are skipped.
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

// Forks and execs; returns the pid or the errno that made it fail (including
// a failed exec, reported back through a close-on-exec pipe).
std::expected<pid_t, int> fork_exec(const PreparedSpawn& spawn) {
  std::vector<char*> argv;
  argv.reserve(spawn.args.size() + 1);
  for (const auto& arg : spawn.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int report[2];
  if (int err = system::close_on_exec_pipe(report); err != 0) return std::unexpected(err);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(err);
  }
  if (pid == 0) {
    auto fail = [&](int err) {
      ssize_t ignored = ::write(report[1], &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    };
    if (spawn.kill_with_parent) {
      if (int err = system::die_with_parent(); err != 0) fail(err);
      if (::getppid() != parent) ::_exit(127);
    }
    // Restore default signal handling the parent may have changed.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    for (int target = 0; target < 3; ++target) {
      int fd = spawn.child_fds[target];
      if (fd == -2) continue;
      if (::dup2(fd, target) < 0) fail(errno);
    }
    close_inherited_descriptors(spawn.max_fd);
    // Each passed descriptor is first copied above every target number, so
    // that placing one never overwrites another that is still to be placed.
    // Everything here is async-signal-safe; at most a handful are passed.
    int staged[8];
    if (!spawn.pass_fds.empty()) {
      // The pipe that reports a failed exec must not sit at a target number.
      int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, 64);
      if (moved < 0) fail(errno);
      report[1] = moved;
    }
    const std::size_t passed = spawn.pass_fds.size() < 8 ? spawn.pass_fds.size() : 8;
    for (std::size_t i = 0; i < passed; ++i) {
      staged[i] = ::fcntl(spawn.pass_fds[i].from, F_DUPFD_CLOEXEC, 64);
      if (staged[i] < 0) fail(errno);
    }
    for (std::size_t i = 0; i < passed; ++i) {
      if (::dup2(staged[i], spawn.pass_fds[i].as) < 0) fail(errno);  // the copy is not close-on-exec
    }
    if (spawn.cwd && ::chdir(spawn.cwd->c_str()) != 0) fail(errno);
    ::execv(spawn.program.c_str(), argv.data());
    fail(errno);
  }
  ::close(report[1]);
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int raw;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(child_error);
  }
  return pid;
}

// PR_SET_PDEATHSIG fires when the *thread* that forked ends, not the process.
// Children that must die with the application are therefore forked from one
// thread that lives as long as the process.
class LongLivedSpawner {
 public:
  static LongLivedSpawner& instance() {
    static auto* spawner = new LongLivedSpawner();  // never destroyed: it must outlive every caller
    return *spawner;
  }

  std::expected<pid_t, int> spawn(const PreparedSpawn& request) {
    // The task refers to the caller's request by reference. That holds because this call waits on
    // the future until the task has run.
    std::packaged_task<std::expected<pid_t, int>()> task([&] { return fork_exec(request); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  LongLivedSpawner() {
    std::thread([this] { loop(); }).detach();
  }
  [[noreturn]] void loop() {
    for (;;) {
      std::packaged_task<std::expected<pid_t, int>()> task;
      {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and a task queued before this thread began to
        // wait.
        wake_.wait(lock, [&] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs with the mutex released, so other callers can queue work during a fork. An exception
      // from the task is stored in its future and does not end this thread, whose end would kill
      // the children tied to it.
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<std::expected<pid_t, int>()>> queue_;
};

}  // namespace

// Leaves the source with pid -1 and no pipes, so its destructor neither kills the child nor closes
// descriptors that now belong here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      status_(other.status_),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  // Without this test a self-move would kill the object's own child in reset.
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reset(); }

void ChildProcess::reset() noexcept {
  close_pipes();
  // Once a child is reaped the system may give its pid to another process, so reaped_ must prevent
  // any further signal or wait.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int raw;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  reaped_ = false;
  status_.reset();
}

void ChildProcess::close_pipes() {
  // Setting the member to -1 makes repeated calls harmless; a second close could hit an unrelated
  // descriptor that got the same number.
  if (stdout_fd_ >= 0) ::close(std::exchange(stdout_fd_, -1));
  if (stderr_fd_ >= 0) ::close(std::exchange(stderr_fd_, -1));
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return std::unexpected(os_error_text(EINVAL));
  auto program = resolve_program(options.argv.front());
  if (!program) return std::unexpected(os_error_text(program.error()));

  PreparedSpawn prepared;
  prepared.program = *program;
  prepared.args = options.argv;
  if (options.cwd) prepared.cwd = options.cwd->string();
  prepared.kill_with_parent = options.kill_with_parent;
  if (options.pass_fds.size() > 8) return std::unexpected(os_error_text(EINVAL));
  for (const auto& fd : options.pass_fds) {
    if (fd.from < 0 || fd.as < 3 || fd.as >= 64) return std::unexpected(os_error_text(EBADF));
  }
  prepared.pass_fds = options.pass_fds;
  rlimit open_files{};
  if (::getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur != RLIM_INFINITY) {
    prepared.max_fd = static_cast<int>(std::min<rlim_t>(open_files.rlim_cur, 1 << 20));
  }

  int parent_ends[3] = {-1, -1, -1};
  auto close_all = [&] {
    for (int i = 0; i < 3; ++i) {
      if (prepared.child_fds[i] >= 0) ::close(prepared.child_fds[i]);
      if (parent_ends[i] >= 0) ::close(parent_ends[i]);
    }
  };
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  const std::optional<std::filesystem::path> files[3] = {std::nullopt, options.stdout_file, options.stderr_file};
  for (int i = 0; i < 3; ++i) {
    int error = 0;
    int fd = open_for_child(modes[i], files[i], i != 0, &parent_ends[i], &error);
    if (fd == -1) {
      close_all();
      return std::unexpected(os_error_text(error));
    }
    prepared.child_fds[i] = fd;
  }
  // The child's stdin pipe end is not offered to callers: close the parent end.
  if (parent_ends[0] >= 0) ::close(std::exchange(parent_ends[0], -1));

  auto pid = options.kill_with_parent ? LongLivedSpawner::instance().spawn(prepared) : fork_exec(prepared);
  for (int i = 0; i < 3; ++i) {
    if (prepared.child_fds[i] >= 0) ::close(std::exchange(prepared.child_fds[i], -1));
  }
  if (!pid) {
    close_all();
    return std::unexpected(os_error_text(pid.error()));
  }
  ChildProcess child;
  child.pid_ = *pid;
  child.stdout_fd_ = parent_ends[1];
  child.stderr_fd_ = parent_ends[2];
  return child;
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  // The cached status answers every later call, since a second waitpid on a reaped pid would fail.
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(os_error_text(ECHILD));
  int raw;
  pid_t got;
  do {
    got = ::waitpid(pid_, &raw, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(os_error_text(errno));
  if (got == 0) return std::optional<ExitStatus>{};
  reaped_ = true;
  status_ = status_from_wait(raw);
  return status_;
}

// Blocks until the child ends. A child stuck writing to a full pipe never does, so piped output
// has to be read or closed first.
std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(os_error_text(ECHILD));
  int raw;
  pid_t got;
  do {
    got = ::waitpid(pid_, &raw, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(os_error_text(errno));
  reaped_ = true;
  status_ = status_from_wait(raw);
  return *status_;
}

std::expected<void, std::string> ChildProcess::kill() {
  // Does nothing for an empty object or a reaped child. After a kill the child still has to be
  // reaped by wait, try_wait or the destructor.
  if (pid_ <= 0 || reaped_) return {};
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(os_error_text(errno));
  return {};
}

namespace {
// Takes the member by reference and sets it to -1 when done, so a second call returns an empty
// text. A read error discards what was read so far. Draining one stream while the child fills the
// other can block both sides; run avoids this by polling the two together.
std::expected<std::string, std::string> drain(int& fd) {
  std::string out;
  if (fd < 0) return out;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(std::exchange(fd, -1));
      return std::unexpected(os_error_text(err));
    }
    if (got == 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  ::close(std::exchange(fd, -1));
  return out;
}
}  // namespace

std::expected<std::string, std::string> ChildProcess::read_stdout_to_end() { return drain(stdout_fd_); }
std::expected<std::string, std::string> ChildProcess::read_stderr_to_end() { return drain(stderr_fd_); }

namespace {
// Whole seconds are shown as such: 600000 gives "600 s", while 1500 gives "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return fmt::format("{} s", duration.count() / 1000);
  return fmt::format("{} ms", duration.count());
}
}  // namespace

std::expected<ProcessOutput, std::string> ChildProcess::run(SpawnOptions options, const RunLimits& limits) {
  using Clock = std::chrono::steady_clock;
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  DORVEL_TRY_LET(auto child, spawn(options));
  const bool limited = limits.time_limit.has_value();
  const Clock::time_point deadline = Clock::now() + limits.time_limit.value_or(std::chrono::milliseconds(0));
  auto remaining_ms = [&]() -> int {
    if (!limited) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  };
  auto expired = [&] { return limited && Clock::now() >= deadline; };
  ProcessOutput output;
  auto stop = [&](std::string why) -> std::expected<ProcessOutput, std::string> {
    (void)child.kill();
    auto status = child.wait();
    if (status) output.status = *status;
    output.stopped_because = std::move(why);
    return output;
  };
  auto timed_out = [&] { return stop(fmt::format("did not finish within {}", duration_text(*limits.time_limit))); };

  // Read both pipes together so a child that fills one of them never blocks.
  struct pollfd fds[2] = {{child.stdout_fd_, POLLIN, 0}, {child.stderr_fd_, POLLIN, 0}};
  std::string* sinks[2] = {&output.stdout_bytes, &output.stderr_bytes};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (expired()) return timed_out();
    int ready = ::poll(fds, 2, remaining_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      (void)child.kill();
      (void)child.wait();
      return std::unexpected(os_error_text(error));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(got));
      if (output.stdout_bytes.size() + output.stderr_bytes.size() > limits.max_output_bytes) {
        return stop(fmt::format("wrote more than {} of output", byte_size_text(limits.max_output_bytes)));
      }
    }
  }
  child.close_pipes();
  // A child may close its output and still run on.
  if (limited) {
    for (;;) {
      DORVEL_TRY_LET(auto status, child.try_wait());
      if (status.has_value()) {
        output.status = *status;
        return output;
      }
      if (expired()) return timed_out();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  DORVEL_TRY_LET(auto status, child.wait());
  output.status = status;
  return output;
}

}  // namespace dorvel
