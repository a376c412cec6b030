#include "transcription/engine_process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/private_files.hpp"
#include "core/text.hpp"
#include "transcription/arguments.hpp"

namespace dorvel {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kChannelFd = 3;
constexpr int kModelFd = 4;
constexpr int kVadModelFd = 5;
// Writing a request, even ten minutes of audio, takes milliseconds on a
// socket pair; a reader that takes longer is stuck.
constexpr auto kWriteLimit = 5s;
// How often a silent engine is asked whether it is still there.
constexpr auto kPingInterval = 2s;
// After a cancel, the engine stops at its next computation step. One step
// of a larger model on two busy cores can take seconds; an engine killed for
// being slow to stop costs the next dictation a model load.
constexpr auto kCancelLimit = 5s;
// Only the end of a log goes into a message.
constexpr std::size_t kLogTailBytes = 16 * 1024;

Deadline after(Clock::duration span) { return Clock::now() + span; }

std::int64_t now_ticks() { return Clock::now().time_since_epoch().count(); }

std::expected<std::filesystem::path, std::string> create_log_file() {
  static std::atomic<unsigned> sequence{0};
  auto dir = private_temp_dir();
  if (!dir) return std::unexpected(fmt::format("Failed to create the engine's log file: {}", dir.error()));
  auto path = *dir / fmt::format("dorvel-engine-{}-{}.log", ::getpid(), sequence.fetch_add(1));
  auto file = create_private_file(path);
  if (!file && ::unlink(path.c_str()) == 0) file = create_private_file(path);  // an old run's log of that name
  if (!file) return std::unexpected(fmt::format("Failed to create the engine's log file {}: {}", path.string(), file.error()));
  ::close(*file);
  return path;
}

// The model opened for the engine: a regular file, read-only, never a FIFO
// or a device on which the open itself or the first read would wait.
std::expected<UniqueFd, std::string> open_model(const std::filesystem::path& model_file) {
  UniqueFd fd(::open(model_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(fmt::format("Model file does not exist: {}", model_file.string()));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(fmt::format("The model {} is not a regular file. Reinstall the model.", model_file.string()));
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string command_block(const EngineStart& start, const std::filesystem::path& log_path) {
  const std::string program[] = {start.program.string()};
  return fmt::format("\n\nCommand:\n{} --serve (model {} on descriptor 4, gpu={}, threads={})\n\nstderr:\n{}",
                     shellish_args(program), start.model_file.string(), start.use_gpu ? "true" : "false",
                     start.threads, engine_log_tail(log_path));
}

}  // namespace

std::string engine_log_tail(const std::filesystem::path& log_path) {
  UniqueFd file(::open(log_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  std::string text;
  if (file.valid() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) {
    std::string prefix;
    if (info.st_size > static_cast<off_t>(kLogTailBytes)) {
      ::lseek(file.get(), info.st_size - static_cast<off_t>(kLogTailBytes), SEEK_SET);
      prefix = "[earlier output left out]\n";
    }
    std::string content(kLogTailBytes, '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
      ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    text = std::string(trim(utf8_lossy(prefix + content)));
  }
  return text.empty() ? std::string("No stderr output from dorvel-engine.") : text;
}

void prune_engine_logs(const std::filesystem::path& private_dir, std::size_t keep) {
  static const std::regex ours(R"(dorvel-engine-[0-9]+-[0-9]+\.log|quillet-whisper-server-[0-9]+-[0-9]+\.log)");
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> logs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(private_dir, error)) {
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    if (!std::regex_match(entry.path().filename().string(), ours)) continue;
    logs.emplace_back(entry.last_write_time(error), entry.path());
  }
  if (logs.size() <= keep) return;
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = keep; i < logs.size(); ++i) std::filesystem::remove(logs[i].second, error);
}

std::expected<std::shared_ptr<EngineProcess>, std::string> EngineProcess::start(const EngineStart& options) {
  auto model = open_model(options.model_file);
  if (!model) return std::unexpected(model.error());
  std::optional<UniqueFd> vad_model;
  if (options.vad_model) {
    if (auto opened = open_model(*options.vad_model)) vad_model = std::move(*opened);
  }
  auto ends = engine::socket_pair();
  if (!ends) return std::unexpected(ends.error());
  auto log_path = create_log_file();
  if (!log_path) return std::unexpected(log_path.error());
  if (auto dir = private_temp_dir()) prune_engine_logs(*dir, 5);

  SpawnOptions spawn;
  spawn.argv = {options.program.string(), "--serve"};
  spawn.cwd = options.program.has_parent_path() ? options.program.parent_path() : std::filesystem::path(".");
  spawn.stdin_mode = Stdio::Null;
  spawn.stdout_mode = Stdio::Null;
  spawn.stderr_mode = Stdio::File;
  spawn.stderr_file = *log_path;
  // The engine must not outlive the application, even when it crashes.
  spawn.kill_with_parent = true;
  spawn.pass_fds = {{ends->second.get(), kChannelFd}, {model->get(), kModelFd}};
  if (vad_model) spawn.pass_fds.push_back({vad_model->get(), kVadModelFd});
  auto child = ChildProcess::spawn(spawn);
  if (!child) return std::unexpected(fmt::format("Failed to start dorvel-engine: {}", child.error()));
  ends->second.reset();  // the child's end lives in the child only
  model->reset();
  vad_model.reset();

  std::shared_ptr<EngineProcess> process(new EngineProcess());
  process->options_ = options;
  process->log_path_ = *log_path;
  process->pid_ = child->pid();
  process->exit_fd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
  process->child_ = std::move(*child);
  process->channel_ = std::make_unique<engine::FrameChannel>(std::move(ends->first));
  process->last_used_ = now_ticks();

  const Deadline ready_by = after(options.start_limit);
  if (auto sent = engine::send_request(*process->channel_,
                                       engine::Load{engine::kProtocolVersion, options.use_gpu, options.flash_attention,
                                                    options.threads, options.vad_model.has_value()},
                                       after(kWriteLimit));
      !sent) {
    process->terminate();
    return std::unexpected(fmt::format("dorvel-engine did not take its load request: {}{}", sent.error().message,
                                       command_block(options, *log_path)));
  }
  auto reply = engine::receive_reply(*process->channel_, ready_by);
  if (!reply) {
    process->terminate();
    if (reply.error().fault == engine::ChannelFault::TimedOut) {
      return std::unexpected(fmt::format("Timed out waiting for dorvel-engine to load {}{}", options.model_file.string(),
                                         command_block(options, *log_path)));
    }
    return std::unexpected(fmt::format("dorvel-engine exited while starting ({}).{}", reply.error().message,
                                       command_block(options, *log_path)));
  }
  if (auto* failure = std::get_if<engine::Failure>(&*reply)) {
    process->terminate();
    if (failure->code == engine::FailureCode::ModelInvalid || failure->code == engine::FailureCode::LoadFailed) {
      return std::unexpected(fmt::format("The model file {} could not be loaded: {}. Reinstall the model.{}",
                                         options.model_file.string(), failure->message, command_block(options, *log_path)));
    }
    return std::unexpected(fmt::format("dorvel-engine refused to start: {}{}", failure->message,
                                       command_block(options, *log_path)));
  }
  auto* ready = std::get_if<engine::Ready>(&*reply);
  if (!ready || ready->version != engine::kProtocolVersion) {
    process->terminate();
    return std::unexpected(fmt::format("dorvel-engine answered its load request with something else{}",
                                       command_block(options, *log_path)));
  }
  process->ready_ = std::move(*ready);
  return process;
}

EngineProcess::~EngineProcess() { terminate(); }

void EngineProcess::terminate() {
  if (channel_) channel_->shut_down();
  std::lock_guard lock(child_mutex_);
  if (!child_.valid()) return;
  (void)child_.kill();
  (void)child_.wait();
}

bool EngineProcess::running() {
  std::lock_guard lock(child_mutex_);
  if (!child_.valid()) return false;
  auto status = child_.try_wait();
  return status && !status->has_value();
}

std::chrono::steady_clock::time_point EngineProcess::last_used() const {
  return Clock::time_point(Clock::duration(last_used_.load()));
}

EngineError EngineProcess::died(std::string_view what) {
  // Reaped here so the message can say how it ended.
  std::string how;
  {
    std::lock_guard lock(child_mutex_);
    if (child_.valid()) {
      for (int i = 0; i < 50; ++i) {
        auto status = child_.try_wait();
        if (!status || status->has_value()) {
          if (status && status->has_value()) how = fmt::format(" ({})", (*status)->describe());
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
  }
  terminate();
  return {EngineFault::Died,
          fmt::format("dorvel-engine {}{}.\n\nstderr:\n{}", what, how, engine_log_tail(log_path_))};
}

bool EngineProcess::answers(std::chrono::milliseconds limit) {
  std::unique_lock lock(request_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return true;  // a transcription is talking to it
  const Deadline until = after(limit);
  const std::uint64_t token = next_token_.fetch_add(1);
  if (!engine::send_request(*channel_, engine::Ping{token}, until)) return false;
  for (;;) {
    auto reply = engine::receive_reply(*channel_, until);
    if (!reply) return false;
    if (auto* pong = std::get_if<engine::Pong>(&*reply); pong && pong->token == token) return true;
  }
}

std::expected<engine::Result, EngineError> EngineProcess::transcribe(const engine::Transcribe& request,
                                                                      const TranscriptionWatch& watch) {
  std::unique_lock lock(request_mutex_);
  busy_ = true;
  auto outcome = transcribe_locked(request, watch);
  busy_ = false;
  last_used_ = now_ticks();
  return outcome;
}

std::expected<engine::Result, EngineError> EngineProcess::transcribe_locked(const engine::Transcribe& request,
                                                                             const TranscriptionWatch& watch) {
  auto hung = [&](std::string message) {
    terminate();
    return std::unexpected(EngineError{EngineFault::Hung, std::move(message)});
  };
  if (auto sent = engine::send_request(*channel_, request, std::min(after(kWriteLimit), watch.until)); !sent) {
    if (sent.error().fault == engine::ChannelFault::TimedOut) return hung("dorvel-engine did not take the audio in time");
    return std::unexpected(died(fmt::format("could not be given the audio: {}", sent.error().message)));
  }

  auto last_heard = Clock::now();
  auto next_ping = last_heard + kPingInterval;
  std::optional<Clock::time_point> cancel_sent;
  for (;;) {
    const auto now = Clock::now();
    if (watch.cancel && watch.cancel->load() && !cancel_sent) {
      if (!engine::send_request(*channel_, engine::Cancel{request.id}, after(kWriteLimit))) {
        return std::unexpected(died("could not be told to stop"));
      }
      cancel_sent = now;
    }
    if (cancel_sent && now - *cancel_sent >= kCancelLimit) {
      terminate();
      return std::unexpected(EngineError{EngineFault::Cancelled, "the transcription was cancelled"});
    }
    if (now >= watch.until) return hung("dorvel-engine did not finish within the transcription's time limit");
    if (now - last_heard >= watch.silence_limit) {
      return hung(fmt::format("dorvel-engine stopped answering (nothing for {} s) and was stopped",
                              std::chrono::duration_cast<std::chrono::seconds>(watch.silence_limit).count()));
    }
    if (now >= next_ping) {
      if (auto sent = engine::send_request(*channel_, engine::Ping{next_token_.fetch_add(1)}, after(kWriteLimit)); !sent) {
        if (sent.error().fault == engine::ChannelFault::TimedOut) return hung("dorvel-engine stopped reading its channel");
        return std::unexpected(died("closed its channel"));
      }
      next_ping = now + kPingInterval;
    }
    // Short waits, so that a cancel is sent as soon as it is asked for.
    Deadline wait = std::min({next_ping, watch.until, last_heard + watch.silence_limit, now + 50ms});
    auto reply = engine::receive_reply(*channel_, wait);
    if (!reply) {
      if (reply.error().fault == engine::ChannelFault::TimedOut) continue;
      if (reply.error().fault == engine::ChannelFault::Closed) return std::unexpected(died("exited during the transcription"));
      return std::unexpected(died(fmt::format("sent a damaged answer: {}", reply.error().message)));
    }
    last_heard = Clock::now();
    if (auto* segment = std::get_if<engine::Segment>(&*reply)) {
      if (segment->id == request.id && watch.on_segment) watch.on_segment(*segment);
    } else if (auto* result = std::get_if<engine::Result>(&*reply)) {
      if (result->id == request.id) return std::move(*result);
    } else if (auto* failure = std::get_if<engine::Failure>(&*reply)) {
      if (failure->id != request.id) continue;
      if (failure->code == engine::FailureCode::Cancelled) {
        return std::unexpected(EngineError{EngineFault::Cancelled, "the transcription was cancelled"});
      }
      return std::unexpected(EngineError{EngineFault::Refused, failure->message});
    }
    // Pongs (and answers to an earlier request) only show it is alive.
  }
}

}  // namespace dorvel
