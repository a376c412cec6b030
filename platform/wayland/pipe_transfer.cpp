#include "platform/wayland/pipe_transfer.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/system.hpp"

namespace dorvel {

namespace {

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace

bool wait_drained(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) return false;
    if (waiting == 0) return true;
    // A write end polls POLLERR once no reader is left.
    pollfd end{fd, 0, 0};
    if (::poll(&end, 1, 0) > 0 && (end.revents & (POLLERR | POLLHUP)) != 0) return false;
    if (time_left(deadline).count() <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool write_within(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  // A reader that closes early gives EPIPE here, not a SIGPIPE that would end
  // the application; the signal stays blocked on this thread only while the
  // write runs.
  sigset_t pipe_signal;
  sigset_t before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);

  auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t done = 0;
  bool complete = true;
  while (done < bytes.size()) {
    ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    auto left = time_left(deadline);
    if ((written < 0 && errno != EAGAIN) || left.count() <= 0) {
      complete = false;
      break;
    }
    pollfd ready{fd, POLLOUT, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      complete = false;
      break;
    }
  }

  // Drop a SIGPIPE left pending on this thread before unblocking it.
  timespec zero{};
  sigset_t pending;
  sigpending(&pending);
  if (sigismember(&pending, SIGPIPE) == 1) sigtimedwait(&pipe_signal, nullptr, &zero);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return complete;
}

std::expected<std::string, PipeReadFailure> read_within(int fd, std::chrono::milliseconds limit,
                                                        std::size_t max_bytes) {
  std::string bytes;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  for (;;) {
    auto left = time_left(deadline);
    pollfd ready{fd, POLLIN, 0};
    int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return std::unexpected(PipeReadFailure{PipeReadFailure::Kind::Failed, os_error_text(errno)});
    if (polled == 0) return std::unexpected(PipeReadFailure{PipeReadFailure::Kind::TimedOut, {}});
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return std::unexpected(PipeReadFailure{PipeReadFailure::Kind::Failed, os_error_text(errno)});
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
      return std::unexpected(PipeReadFailure{PipeReadFailure::Kind::TooLarge, {}});
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace dorvel
