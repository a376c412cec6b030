#include "transcription/server_watch.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/system.hpp"
#include "core/unique_fd.hpp"

namespace dorvel {

namespace {

// Waits, without reaping, for the server process to end; then, if the slot
// still holds that very server, reaps it and empties the slot. A server that
// was replaced meanwhile was reaped by whoever replaced it.
void watch_for_exit(const AppHandle& owner, WhisperServerSlot& servers, pid_t pid) {
  // A process descriptor names this process and no later one with the same id.
  UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.valid()) return;  // no watcher: the next request notices instead
  try {
    std::thread([weak = owner.weak(), &servers, pid, process = std::move(process)] {
      system::name_this_thread("whisper-watch");
      pollfd ended{process.get(), POLLIN, 0};
      while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
      }
      auto alive = weak.lock();
      if (!alive) return;  // the application is gone, and its server with it
      auto slot = servers.lock();
      if (!slot) return;
      std::optional<WhisperServer>& server = **slot;
      if (!server || server->child.pid() != pid) return;
      auto status = server->child.try_wait();
      if (!status || !status->has_value()) return;
      std::string line = fmt::format("whisper-server exited while idle ({}); the next dictation starts it again\n",
                                     (*status)->describe());
      std::fwrite(line.data(), 1, line.size(), stderr);
      server.reset();
    }).detach();
  } catch (const std::system_error&) {
    // Without a watcher thread the next request still finds the exit.
  }
}

}  // namespace

std::expected<WhisperEndpoint, std::string> ensure_watched_whisper_server(
    const AppHandle& owner, WhisperServerSlot& slot, std::optional<WhisperServer>& held, const std::filesystem::path& whisper_dir,
    const std::filesystem::path& model_file, bool use_gpu, std::string_view language,
    std::chrono::milliseconds start_limit) {
  const pid_t before = held ? held->child.pid() : -1;
  auto endpoint = ensure_whisper_server(held, whisper_dir, model_file, use_gpu, language, start_limit);
  if (endpoint && endpoint->server_pid != before) watch_for_exit(owner, slot, endpoint->server_pid);
  return endpoint;
}

}  // namespace dorvel
