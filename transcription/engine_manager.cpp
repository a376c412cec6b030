#include "transcription/engine_manager.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/executable.hpp"
#include "core/system.hpp"
#include "core/unique_fd.hpp"
#include "models/model_files.hpp"
#include "storage/app_state_store.hpp"
#include "transcription/file_presence.hpp"

namespace dorvel {

namespace {

using Clock = std::chrono::steady_clock;

// A resident engine that does not answer a ping in this time is taken for
// hung and replaced before a request is sent to it.
constexpr auto kReuseCheck = std::chrono::milliseconds(1000);

EngineStart start_options(const AppHandle& app, const std::filesystem::path& program, const EngineChoice& choice,
                          std::chrono::milliseconds start_limit) {
  EngineStart start;
  start.program = program;
  start.model_file = choice.model_file;
  start.vad_model = find_vad_model(app);
  start.use_gpu = choice.use_gpu;
  start.flash_attention = kFlashAttention;
  start.threads = whisper_thread_count(system::usable_processors());
  start.start_limit = start_limit;
  return start;
}

// "Use GPU" that silently ran on the processor would leave a slow machine
// unexplained: the log says so in a line of its own.
void note_cpu_fallback(const EngineProcess& process) {
  if (!process.options().use_gpu || process.ready().gpu_in_use) return;
  UniqueFd file(::open(process.log_path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return;
  std::string line = std::string(kCpuFallbackNote) + "\n";
  (void)!::write(file.get(), line.data(), line.size());
}

// Waits for the engine to end or to stay unused for the idle limit; then, if
// the slot still holds that very engine, empties it (which kills and reaps
// an engine that was released). One watcher per engine started.
void watch(const AppHandle& owner, EngineSlot& slot, std::weak_ptr<EngineProcess> watched, TranscriptionSetup setup) {
  try {
    std::thread([weak_app = owner.weak(), &slot, watched = std::move(watched), setup = std::move(setup)] {
      system::name_this_thread("engine-watch");
      for (;;) {
        int exit_fd = -1;
        Clock::time_point release_at;
        {
          auto alive = weak_app.lock();
          auto process = watched.lock();
          if (!alive || !process) return;
          exit_fd = ::dup(process->exit_fd());
          release_at = process->last_used() + engine_idle_limit(*alive, setup);
        }
        UniqueFd ended_fd(exit_fd);
        int wait_ms = static_cast<int>(std::clamp<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(release_at - Clock::now()).count(), 0, 60'000));
        bool ended = false;
        if (ended_fd.valid()) {
          pollfd ended_poll{ended_fd.get(), POLLIN, 0};
          int polled = ::poll(&ended_poll, 1, wait_ms);
          ended = polled > 0;
          if (polled < 0 && errno != EINTR) return;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        }

        auto alive = weak_app.lock();
        if (!alive) return;
        auto held = slot.lock();
        if (!held) return;
        std::optional<ResidentEngine>& resident = **held;
        auto process = watched.lock();
        if (!process || !resident || resident->process() != process) return;  // replaced meanwhile
        if (ended || !process->running()) {
          if (!process->busy()) {
            std::string line = fmt::format("dorvel-engine exited while idle; the next dictation starts it again\n");
            std::fwrite(line.data(), 1, line.size(), stderr);
          }
          resident.reset();
          return;
        }
        if (!process->busy() && Clock::now() >= process->last_used() + engine_idle_limit(*alive, setup)) {
          // Unused for long enough: the memory goes back to the system, and
          // the next Control+Space loads the model while the user speaks.
          resident.reset();
          return;
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a watcher the next request still finds an exit.
  }
}

}  // namespace

unsigned whisper_thread_count(std::optional<unsigned> available) {
  if (!available || *available == 0) return kMaxWhisperThreads;
  return std::min(*available, kMaxWhisperThreads);
}

std::vector<std::filesystem::path> engine_program_candidates(const std::optional<std::filesystem::path>& executable_dir,
                                                             const std::filesystem::path& project_root) {
  std::vector<std::filesystem::path> candidates;
  if (executable_dir && !executable_dir->empty()) candidates.push_back(*executable_dir / kEngineProgram);
  if (!project_root.empty()) candidates.push_back(project_root / "build" / kEngineProgram);
  return candidates;
}

std::expected<std::filesystem::path, std::string> find_engine_program(const AppHandle& app) {
  auto exe_dir = executable_dir();
  auto candidates = engine_program_candidates(exe_dir, app.project_root());
  for (const auto& candidate : candidates) {
    if (path_has_metadata(candidate)) return candidate;
  }
  std::string checked;
  for (const auto& candidate : candidates) checked += (checked.empty() ? "" : " and ") + candidate.string();
  if (checked.empty()) checked = std::string(kEngineProgram) + " beside the executable";
  return std::unexpected(fmt::format("dorvel-engine was not found. Checked {}.", checked));
}

std::optional<std::filesystem::path> find_vad_model(const AppHandle& app) {
  // Checked once per file and run: its digest does not change under us
  // without its size or time changing.
  struct Checked {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
    bool good = false;
  };
  static std::mutex mutex;
  static std::vector<Checked> checked;
  std::vector<std::filesystem::path> candidates;
  if (auto exe_dir = executable_dir()) candidates.push_back(*exe_dir / kVadModelFile);
  if (auto whisper_dir = whisper_cpp_dir(app); !whisper_dir.empty()) candidates.push_back(whisper_dir / "models" / kVadModelFile);
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) continue;
    const auto size = std::filesystem::file_size(candidate, error);
    const auto time = std::filesystem::last_write_time(candidate, error);
    if (error) continue;
    std::lock_guard lock(mutex);
    auto known = std::find_if(checked.begin(), checked.end(), [&](const Checked& c) {
      return c.path == candidate && c.size == size && c.time == time;
    });
    if (known == checked.end()) {
      auto digest = sha256_file(candidate);
      checked.push_back({candidate, size, time, digest && *digest == kVadModelSha256});
      if (!checked.back().good) {
        std::string line = fmt::format("dorvel: {} is not the voice activity detection model this build knows; not used\n",
                                       candidate.string());
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
      known = checked.end() - 1;
    }
    if (known->good) return candidate;
  }
  return std::nullopt;
}

std::chrono::milliseconds engine_idle_limit(const AppHandle& app, const TranscriptionSetup& setup) {
  if (setup.limits.idle_release_from_settings) {
    if (auto saved = load_app_state(app); saved && saved->model_idle_minutes) {
      return std::chrono::minutes(*saved->model_idle_minutes);
    }
  }
  return setup.limits.idle_release;
}

std::expected<std::shared_ptr<EngineProcess>, std::string> ensure_engine(const AppHandle& owner, EngineSlot& slot,
                                                                         std::optional<ResidentEngine>& held,
                                                                         const TranscriptionSetup& setup,
                                                                         const EngineChoice& choice,
                                                                         std::chrono::milliseconds start_limit) {
  if (held) {
    const auto& process = held->process();
    if (held->serves(choice.model_file, choice.use_gpu, choice.language) && process->running() &&
        process->answers(kReuseCheck)) {
      return process;
    }
    held.reset();  // kills and reaps an engine that is replaced, dead or hung
  }
  auto program = find_engine_program(owner);
  if (!program) return std::unexpected(program.error());
  auto process = EngineProcess::start(start_options(owner, *program, choice, start_limit));
  if (!process) return std::unexpected(process.error());
  note_cpu_fallback(**process);
  held.emplace(*process, choice.model_file, choice.language, choice.use_gpu);
  watch(owner, slot, *process, setup);
  return *process;
}

std::expected<std::shared_ptr<EngineProcess>, std::string> start_one_shot_engine(const AppHandle& app,
                                                                                 const EngineChoice& choice,
                                                                                 std::chrono::milliseconds start_limit) {
  auto program = find_engine_program(app);
  if (!program) return std::unexpected(program.error());
  return EngineProcess::start(start_options(app, *program, choice, start_limit));
}

}  // namespace dorvel
