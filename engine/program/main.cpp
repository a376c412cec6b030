// dorvel-engine: Dorvel's speech engine. It keeps one Whisper model loaded
// and transcribes audio sent to it, talking only over the socket it inherits
// as descriptor 3; the model arrives opened, as descriptor 4, and the voice
// activity detection model, when there is one, as descriptor 5. Nothing about a
// dictation is on its command line, and it listens on nothing.
//
//   dorvel-engine --serve     (the only form; started by Dorvel)

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "engine/channel.hpp"
#include "engine/program/whisper_engine.hpp"
#include "ggml-backend.h"
#include "whisper.h"

namespace {

using namespace dorvel;
using namespace dorvel::engine;

constexpr int kChannelFd = 3;
constexpr int kModelFd = 4;
constexpr int kVadModelFd = 5;
// The application sends the load request as soon as it has started us.
constexpr auto kLoadRequestLimit = std::chrono::seconds(30);
// A reply that cannot be written in this time means the application is stuck
// or gone.
constexpr auto kWriteLimit = std::chrono::seconds(10);

Deadline after(std::chrono::steady_clock::duration span) { return std::chrono::steady_clock::now() + span; }

// whisper.cpp explains a load in detail, which the log keeps; during
// transcriptions only its warnings and errors are worth a line.
std::atomic<bool> g_quiet{false};
void log_line(ggml_log_level level, const char* text, void*) {
  if (g_quiet.load() && level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR) return;
  std::fputs(text, stderr);
}

// ggml's backends (every CPU variant, Vulkan) are libraries of their own
// beside ggml's; they are loaded from wherever ggml itself was found.
void load_backends() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ggml_backend_load_all), &info) != 0 && info.dli_fname) {
    auto dir = std::filesystem::path(info.dli_fname).parent_path();
    ggml_backend_load_all_from_path(dir.c_str());
    return;
  }
  ggml_backend_load_all();
}

// One transcription at a time runs here, beside the thread that reads the
// channel, so pings are answered and cancels take effect while it works.
class Worker {
 public:
  Worker(WhisperEngine& engine, FrameChannel& channel) : engine_(engine), channel_(channel) {}
  ~Worker() { stop(); }

  bool busy() const { return busy_.load(); }

  void start(Transcribe request) {
    join();
    busy_ = true;
    abort_ = false;
    current_ = request.id;
    thread_ = std::thread([this, request = std::move(request)] {
      auto outcome = engine_.transcribe(
          request, [&](Segment segment) { (void)send_reply(channel_, segment, after(kWriteLimit)); }, abort_);
      g_quiet = true;
      if (outcome) {
        (void)send_reply(channel_, *outcome, after(kWriteLimit));
      } else {
        (void)send_reply(channel_, outcome.error(), after(kWriteLimit));
      }
      busy_ = false;
    });
  }

  void cancel(std::uint64_t id) {
    if (busy_.load() && current_.load() == id) abort_ = true;
  }

  void stop() {
    abort_ = true;
    join();
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  WhisperEngine& engine_;
  FrameChannel& channel_;
  std::thread thread_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> abort_{false};
  std::atomic<std::uint64_t> current_{0};
};

int serve() {
  FrameChannel channel{UniqueFd(kChannelFd)};
  auto first = receive_request(channel, after(kLoadRequestLimit));
  if (!first) {
    fmt::print(stderr, "dorvel-engine: no load request: {}\n", first.error().message);
    return 2;
  }
  const auto* load = std::get_if<Load>(&*first);
  if (!load) {
    fmt::print(stderr, "dorvel-engine: the first request was not a load request\n");
    return 2;
  }
  if (load->version != kProtocolVersion) {
    (void)send_reply(channel,
                     Failure{0, FailureCode::VersionMismatch,
                             fmt::format("the engine speaks version {}, not {}", kProtocolVersion, load->version)},
                     after(kWriteLimit));
    return 2;
  }

  load_backends();
  auto engine = WhisperEngine::load(kModelFd, *load);
  ::close(kModelFd);
  if (!engine) {
    fmt::print(stderr, "dorvel-engine: {}\n", engine.error().message);
    (void)send_reply(channel, engine.error(), after(kWriteLimit));
    return 3;
  }
  if (load->vad && !(*engine)->load_vad(fmt::format("/proc/self/fd/{}", kVadModelFd))) {
    fmt::print(stderr, "dorvel-engine: the voice activity detection model could not be loaded; every sound is decoded\n");
  }
  g_quiet = true;
  if (!send_reply(channel, (*engine)->ready(), after(kWriteLimit))) return 2;

  Worker worker(**engine, channel);
  for (;;) {
    // Nothing to wait for but the application: an idle engine blocks here
    // until a request comes or the channel closes.
    auto request = receive_request(channel, after(std::chrono::hours(24)));
    if (!request) {
      if (request.error().fault == ChannelFault::TimedOut) continue;
      // The application closed the channel (it quit, or let us go) or sent
      // something no frame looks like: stop any work and end.
      if (request.error().fault == ChannelFault::Broken) {
        fmt::print(stderr, "dorvel-engine: {}\n", request.error().message);
      }
      worker.stop();
      return request.error().fault == ChannelFault::Closed ? 0 : 2;
    }
    if (auto* ping = std::get_if<Ping>(&*request)) {
      (void)send_reply(channel, Pong{ping->token}, after(kWriteLimit));
    } else if (auto* cancel = std::get_if<Cancel>(&*request)) {
      worker.cancel(cancel->id);
    } else if (auto* transcribe = std::get_if<Transcribe>(&*request)) {
      if (worker.busy()) {
        (void)send_reply(channel, Failure{transcribe->id, FailureCode::Busy, "the engine is already transcribing"},
                         after(kWriteLimit));
      } else {
        worker.start(std::move(*transcribe));
      }
    } else {
      (void)send_reply(channel, Failure{0, FailureCode::BadRequest, "the model is already loaded"}, after(kWriteLimit));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]) != "--serve") {
    std::fputs("dorvel-engine is started by Dorvel, which talks to it over descriptors it inherits.\n", stderr);
    return 64;
  }
  // A write to a channel the application has closed is an error to handle,
  // not a reason to die.
  ::signal(SIGPIPE, SIG_IGN);
  whisper_log_set(log_line, nullptr);
  return serve();
}
