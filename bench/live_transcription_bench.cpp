// The stop of a dictation transcribed while it is made, with a real model,
// through the product's own code below the interface: each clip (16 kHz
// mono WAV) is appended to a recording's 16 kHz store in 100 ms steps at the
// pace of real time, as the audio input thread does, while a
// LiveTranscription cuts it at its pauses and has the resident engine
// transcribe the pieces; then the stop: finish(), timed to its text. Side by
// side, in the same run and with the same engine: today's stop when the
// start gave no prompt, the whole recording transcribed at the stop
// (transcribe_recorded_samples). Wall time beside the engine's CPU time.
//
//   live_transcription_bench MODEL ROUNDS CLIP...    (bench/live_transcription.sh)
//
// It sits beside dorvel-engine in the bench build, where the product finds
// its engine.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "audio/recorded_audio.hpp"
#include "bench/measure.hpp"
#include "core/app_handle.hpp"
#include "transcription/engine_manager.hpp"
#include "transcription/live_transcription.hpp"
#include "transcription/pipeline.hpp"
#include "transcription/setup.hpp"
#include "transcription/wav_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the interface sends for an English dictation in the "clean" mode with
// the default custom prompt.
constexpr const char* kPrompt =
    "English dictation. Technical terms: app, macOS, Windows, Tauri, Rust, Whisper, whisper.cpp, GitHub, API, pull "
    "request, Large V3 Turbo. Transcribe clean English text with natural punctuation.";
constexpr double kGoal = 1.3;

class NoEvents final : public dorvel::EventSink {
 public:
  void emit(std::string_view, const dorvel::Json&) override {}
  void emit_to(std::string_view, std::string_view, const dorvel::Json&) override {}
};

// CPU seconds of this process's children (the engine), read from /proc.
double children_cpu_seconds_now() {
  double total = 0;
  const pid_t self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(line.c_str() + close + 2, "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &ppid,
                    &utime, &stime) != 4) {
      continue;
    }
    if (ppid == self) total += static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return total;
}

std::string load_average() {
  double loads[3] = {0, 0, 0};
  ::getloadavg(loads, 3);
  return fmt::format("load average {:.1f} {:.1f} {:.1f}", loads[0], loads[1], loads[2]);
}

// Words in a text: a transcript that loses or doubles text at the cuts
// shows it here against what was said.
std::size_t word_count(const std::string& text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

struct Stop {
  double wall = 0;        // the stop to its text, s
  double engine_cpu = 0;  // the engine's CPU in that time, s
  double during = 0;      // the engine's CPU while the clip was being "spoken", s
  std::string text;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("live transcription bench: skipped, run by bench/live_transcription.sh (a model and clips)\n");
    return 0;
  }
  const fs::path model = fs::absolute(argv[1]);
  const int rounds = std::max(1, std::atoi(argv[2]));
  std::string pattern = (fs::temp_directory_path() / "dorvel-live-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path work = pattern;
  fs::create_directories(work / "data/models");
  fs::create_symlink(model, work / "data/models/ggml-small.bin");

  dorvel::AppPaths paths = dorvel::AppPaths::standard();
  paths.app_data_dir = work / "data";
  auto state = std::make_shared<dorvel::AppState>();
  dorvel::AppHandle app(paths, std::make_shared<NoEvents>(), state);
  dorvel::TranscriptionSetup setup;
  const dorvel::TranscriptionChoice whole_choice{"fast", false, "en", kPrompt, false};
  dorvel::TranscriptionChoice live_choice = whole_choice;
  live_choice.live = true;

  struct Clip {
    std::string name;
    double seconds = 0;
    std::vector<float> samples;
    std::size_t words = 0;  // of what was said, when a .txt beside the clip says it
  };
  std::vector<Clip> clips;
  for (int i = 3; i < argc; ++i) {
    auto read = dorvel::read_wav_to_mono(argv[i]);
    if (!read || read->sample_rate != 16000) {
      std::fprintf(stderr, "live transcription bench: %s is not a 16 kHz WAV\n", argv[i]);
      return 1;
    }
    const double seconds = static_cast<double>(read->samples.size()) / 16000.0;
    std::ifstream said(fs::path(argv[i]).replace_extension(".txt"));
    std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    clips.push_back({fs::path(argv[i]).stem().string(), seconds, std::move(read->samples), word_count(text)});
  }

  // The engine loads and warms up on the first clip, as a dictation's first
  // Control+Space and the warm-up after start do.
  if (auto warm = dorvel::transcribe_recorded_samples(app, state->engine, setup, clips.front().samples, whole_choice);
      !warm) {
    std::fprintf(stderr, "live transcription bench: %s\n", warm.error().c_str());
    return 1;
  }

  std::map<std::string, std::vector<Stop>> live_stops, whole_stops;
  std::printf("The stop of a dictation, %s through the product's transcription code (no interface), real-time "
              "pace; %s:\n",
              model.filename().c_str(), load_average().c_str());
  for (int round = 0; round < rounds; ++round) {
    for (const Clip& clip : clips) {
      // Live: the recording grows at the pace of speech.
      auto audio = std::make_shared<dorvel::RecordedAudio16k>();
      const double cpu_start = children_cpu_seconds_now();
      auto live = dorvel::LiveTranscription::start(app, state->engine, setup, audio, live_choice);
      const auto began = Clock::now();
      constexpr std::size_t kStep = 1600;  // 100 ms
      for (std::size_t at = 0; at < clip.samples.size(); at += kStep) {
        const std::size_t end = std::min(clip.samples.size(), at + kStep);
        audio->append(std::span<const float>(clip.samples).subspan(at, end - at));
        std::this_thread::sleep_until(began + std::chrono::milliseconds(100 * (at / kStep + 1)));
      }
      Stop stop;
      const double cpu_at_stop = children_cpu_seconds_now();
      stop.during = cpu_at_stop - cpu_start;
      const auto stopped = Clock::now();
      auto spoken = live->finish(audio->size(), nullptr);
      stop.wall = std::chrono::duration<double>(Clock::now() - stopped).count();
      stop.engine_cpu = children_cpu_seconds_now() - cpu_at_stop;
      if (!spoken) {
        std::fprintf(stderr, "live transcription bench: %s\n", spoken.error().c_str());
        return 1;
      }
      stop.text = spoken->transcript;
      live_stops[clip.name].push_back(stop);

      // Today's stop without the prompt at the start: all of it now.
      Stop whole;
      const double cpu_before = children_cpu_seconds_now();
      const auto at_stop = Clock::now();
      auto response = dorvel::transcribe_recorded_samples(app, state->engine, setup, clip.samples, whole_choice);
      whole.wall = std::chrono::duration<double>(Clock::now() - at_stop).count();
      whole.engine_cpu = children_cpu_seconds_now() - cpu_before;
      if (!response) {
        std::fprintf(stderr, "live transcription bench: %s\n", response.error().c_str());
        return 1;
      }
      whole.text = response->transcript;
      whole_stops[clip.name].push_back(whole);
      const auto pieces_at = spoken->command.find("pieces=");
      const std::string pieces = pieces_at == std::string::npos ? "?" : spoken->command.substr(pieces_at + 7);
      std::printf("  %-6s live: stop to text %6.2f s wall, engine %6.2f s CPU (%6.2f s CPU while spoken; %s pieces); %zu words "
                  "of %zu said\n"
                  "  %-6s whole at the stop: %6.2f s wall, engine %6.2f s CPU; %zu words; %s\n",
                  clip.name.c_str(), stop.wall, stop.engine_cpu, stop.during, pieces.c_str(),
                  word_count(stop.text), clip.words, "", whole.wall, whole.engine_cpu, word_count(whole.text),
                  load_average().c_str());
      std::fflush(stdout);
    }
  }
  auto median_wall = [](const std::vector<Stop>& stops) {
    std::vector<double> walls;
    for (const auto& s : stops) walls.push_back(s.wall);
    return dorvel::bench::median(walls);
  };
  const Clip& shortest = clips.front();
  const double live_short = median_wall(live_stops[shortest.name]);
  const double whole_short = median_wall(whole_stops[shortest.name]);
  const std::string name = model.stem().string();
  for (const Clip& clip : clips) {
    if (clip.seconds < 59) continue;
    const double live_long = median_wall(live_stops[clip.name]);
    const double whole_long = median_wall(whole_stops[clip.name]);
    std::printf("summary: goal stop to text of a %.0f s dictation at most %.1fx that of a %.0f s one, transcribed while "
                "it is made (%s; the product's code at real-time pace, no interface): %s (%.2fx: %.2f s against %.2f s; "
                "the whole recording at the stop, today's path without the start's prompt, %.2fx: %.2f s against "
                "%.2f s)\n",
                clip.seconds, kGoal, shortest.seconds, name.c_str(), live_long / live_short <= kGoal ? "met" : "not met",
                live_long / live_short, live_long, live_short, whole_long / whole_short, whole_long, whole_short);
  }
  std::printf("summary: live transcription bench's %s\n", load_average().c_str());
  state.reset();
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
