#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/process.hpp"
#include "engine/channel.hpp"

namespace dorvel {

using engine::Deadline;

// What an engine is started with. Everything here reaches the engine over
// its channel or as the descriptor of the opened model, never on its command
// line.
struct EngineStart {
  std::filesystem::path program;
  std::filesystem::path model_file;
  // The voice activity detection model, checked already; none: every sound
  // is decoded.
  std::optional<std::filesystem::path> vad_model;
  bool use_gpu = true;
  bool flash_attention = true;
  unsigned threads = 4;
  // How long the engine may take to load the model and say it is ready.
  std::chrono::milliseconds start_limit{30000};
};

// How a transcription on an engine ended, when it did not end with text.
enum class EngineFault {
  // The engine refused the request or could not transcribe it.
  Refused,
  // The transcription was cancelled; the engine is fine.
  Cancelled,
  // The engine stopped answering, or the time for the whole transcription
  // ran out; it has been killed.
  Hung,
  // The engine exited, was killed, or wrote something no frame looks like.
  Died,
};

struct EngineError {
  EngineFault fault = EngineFault::Died;
  std::string message;
};

// What a transcription waits for and reacts to besides the engine.
struct TranscriptionWatch {
  // The whole transcription ends by then.
  Deadline until = Deadline::max();
  // A working engine answers a ping within milliseconds; one that says
  // nothing at all for this long is taken for hung.
  std::chrono::milliseconds silence_limit{15000};
  // Set by another thread to cancel; the engine stops within one step.
  const std::atomic<bool>* cancel = nullptr;
  // Each segment as the engine decodes it.
  std::function<void(const engine::Segment&)> on_segment;
};

// One dorvel-engine child and its end of the channel. Shared between the
// slot that keeps it and a transcription in flight; terminate() kills it
// whoever still holds it, and the last holder's release reaps it.
class EngineProcess {
 public:
  // Starts the program with the model opened as its descriptor 4 and the
  // channel as 3, sends the load request and waits for Ready. Failures carry
  // the Part-style "Command:" and "stderr:" blocks where they help.
  static std::expected<std::shared_ptr<EngineProcess>, std::string> start(const EngineStart& start);
  ~EngineProcess();

  // One transcription at a time per engine; a second caller waits its turn.
  std::expected<engine::Result, EngineError> transcribe(const engine::Transcribe& request, const TranscriptionWatch& watch);

  // Whether the engine answers a ping within `limit`, nothing else running.
  bool answers(std::chrono::milliseconds limit);
  // Whether the process still runs (not reaped, not exited).
  bool running();
  bool busy() const { return busy_.load(); }
  // Kills the process and reaps it; a transcription in flight ends as Died.
  void terminate();

  pid_t pid() const { return pid_; }
  const engine::Ready& ready() const { return ready_; }
  const std::filesystem::path& log_path() const { return log_path_; }
  const EngineStart& options() const { return options_; }
  std::chrono::steady_clock::time_point last_used() const;
  // The process descriptor that tells when the child ends, for a watcher.
  int exit_fd() const { return exit_fd_.get(); }

 private:
  EngineProcess() = default;
  std::expected<engine::Result, EngineError> transcribe_locked(const engine::Transcribe& request,
                                                               const TranscriptionWatch& watch);
  EngineError died(std::string_view what);

  EngineStart options_;
  std::filesystem::path log_path_;
  std::unique_ptr<engine::FrameChannel> channel_;
  std::mutex child_mutex_;
  ChildProcess child_;
  pid_t pid_ = -1;
  UniqueFd exit_fd_;
  engine::Ready ready_;
  std::mutex request_mutex_;
  std::atomic<bool> busy_{false};
  std::atomic<std::uint64_t> next_token_{1};
  std::atomic<std::int64_t> last_used_{0};
};

// The engine's log in the user's private folder, trimmed to its end, or a
// note that it wrote nothing.
std::string engine_log_tail(const std::filesystem::path& log_path);

// Engine logs of earlier runs beyond the few newest are removed: only names
// of our own pattern, in our own private folder.
void prune_engine_logs(const std::filesystem::path& private_dir, std::size_t keep);

}  // namespace dorvel
