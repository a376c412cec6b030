#include "core/system.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#if defined(__linux__)
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace dorvel::system {

std::optional<std::filesystem::path> running_executable() {
#if defined(__linux__)
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return exe;
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  // Called without a buffer, this only stores the size the path needs, terminator included; the
  // second call then fills a string of that size.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
  // Cuts the string at the terminator, which would otherwise stay part of the path.
  path.resize(path.find('\0'));
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
#else
  return std::nullopt;
#endif
}

std::optional<unsigned> usable_processors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks for the calling thread's mask, so a process pinned to CPUs 0 to 3 of a 16-CPU
  // machine gets 4.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  int count = CPU_COUNT(&set);
  if (count <= 0) return std::nullopt;
  return static_cast<unsigned>(count);
#else
  unsigned count = std::thread::hardware_concurrency();
  if (count == 0) return std::nullopt;
  return count;
#endif
}

void name_this_thread(const char* name) {
#if defined(__APPLE__)
  ::pthread_setname_np(name);
#else
  ::pthread_setname_np(::pthread_self(), name);
#endif
}

int close_on_exec_pipe(int fds[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
#else
  // Without pipe2, a fork on another thread between these calls inherits
  // the ends: a short window the systems without pipe2 leave open.
  if (::pipe(fds) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      // Saved before the closes below, which may overwrite errno.
      int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return err;
    }
  }
  return 0;
#endif
}

int die_with_parent() {
#if defined(__linux__)
  // A forked child does not inherit this setting, so the child has to make the call itself.
  return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 ? 0 : errno;
#else
  return 0;
#endif
}

}  // namespace dorvel::system

namespace dorvel {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

}  // namespace dorvel
