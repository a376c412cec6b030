// Why the application keeps a whisper-server running: a warm server request
// against a whisper-cli run on the same 5 s WAV, with a synthetic model of the
// real "tiny" model's size, measured side by side (goal: the server at least
// 1.5x faster). Wall time beside CPU time: the server's CPU is read from its
// process, whisper-cli's from the children this process has waited for.
// Needs the whisper.cpp programs that scripts/whisper-cpp.sh builds.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <regex>
#include <map>
#include <fstream>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "audio/samples.hpp"
#include "bench/measure.hpp"
#include "core/process.hpp"
#include "core/app_handle.hpp"
#include "models/model_files.hpp"
#include "tools/synthetic_model.hpp"
#include "transcription/file_transcription.hpp"
#include "transcription/http_client.hpp"
#include "transcription/server_manager.hpp"

namespace {

namespace fs = std::filesystem;
using dorvel::bench::Timing;
using dorvel::bench::Timings;
constexpr int kRounds = 5;

double seconds_of(auto&& work) { return dorvel::bench::time_of(work).wall; }

// User and system time of a running process, all its threads.
double process_cpu_seconds_of(pid_t pid) {
  std::FILE* stat = std::fopen(fmt::format("/proc/{}/stat", pid).c_str(), "r");
  if (stat == nullptr) return 0;
  char line[2048];
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  if (!read) return 0;
  // Fields after the command name, which is in parentheses: utime is the 12th, stime the 13th.
  const char* rest = std::strrchr(line, ')');
  if (rest == nullptr) return 0;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// whisper.cpp's own account of where the time went ("encode time = 512.3 ms"):
// whisper-cli prints it after each run, the server its totals when it exits.
std::map<std::string, double> whisper_timings(const std::string& text) {
  std::map<std::string, double> timings;
  // "encode time = 6373.63 ms / 4 runs": the count of runs is kept as "encode runs".
  static const std::regex line(R"((\w+) time =\s+([0-9.]+) ms(?:\s*/\s*([0-9]+) runs)?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    timings[(*it)[1]] = std::stod((*it)[2]);
    if ((*it)[3].matched) timings[std::string((*it)[1]) + " runs"] = std::stod((*it)[3]);
  }
  return timings;
}

void print_breakdown(const char* what, const std::map<std::string, double>& ms) {
  std::printf("    %-44s", what);
  for (const char* part : {"load", "mel", "encode", "decode", "batchd"}) {
    auto found = ms.find(part);
    std::printf(" %s %6.0f ms", part, found == ms.end() ? 0.0 : found->second);
  }
  std::printf("\n");
}

// Medians, part by part, of several runs' timings.
std::map<std::string, double> median_timings(const std::vector<std::map<std::string, double>>& runs) {
  std::map<std::string, std::vector<double>> parts;
  for (const auto& run : runs) {
    for (const auto& [part, ms] : run) parts[part].push_back(ms);
  }
  std::map<std::string, double> medians;
  for (const auto& [part, values] : parts) medians[part] = dorvel::bench::median(values);
  return medians;
}

void print_timing(const char* what, Timing t) {
  std::printf("  %-52s %7.3f s wall %7.3f s CPU (median of %d)\n", what, t.wall, t.cpu, kRounds);
}

struct Cleanup {
  fs::path dir;
  ~Cleanup() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

}  // namespace

int main() {
  dorvel::AppPaths paths = dorvel::AppPaths::standard();
  const fs::path dir = fs::temp_directory_path() / "dorvel-whisper-server-bench";
  Cleanup cleanup{dir};
  fs::create_directories(dir);
  // The server's log goes to the temporary directory; keep it in ours.
  ::setenv("TMPDIR", dir.c_str(), 1);
  paths.app_data_dir = dir / "data";
  dorvel::AppHandle app(paths, nullptr);
  const fs::path whisper_dir = dorvel::whisper_cpp_dir(app);
  if (!fs::exists(whisper_dir / "build/bin/whisper-server") || !fs::exists(whisper_dir / "build/bin/whisper-cli")) {
    std::fprintf(stderr, "whisper.cpp programs missing in %s/build/bin; run scripts/whisper-cpp.sh\n", whisper_dir.c_str());
    return 1;
  }

  // The installed-model location, so both roads resolve the same file.
  const fs::path model = dir / "data" / "models" / "ggml-small.bin";
  fs::create_directories(model.parent_path());
  dorvel::tools::SyntheticModelOptions tiny{.n_state = 384, .n_head = 6, .n_layer = 4, .answer_text = " Hello world."};
  if (auto written = dorvel::tools::write_synthetic_model(model, tiny); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  std::vector<float> speech(5 * 16000);
  for (std::size_t i = 0; i < speech.size(); ++i) {
    speech[i] = 0.1f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * static_cast<float>(i) / 16000.0f);
  }
  const fs::path wav = dir / "five-seconds.wav";
  if (auto written = dorvel::write_mono_wav(wav, speech); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }

  std::optional<dorvel::WhisperServer> slot;
  std::expected<dorvel::WhisperEndpoint, std::string> endpoint;
  double cold_start = seconds_of([&] { endpoint = dorvel::ensure_whisper_server(slot, whisper_dir, model, false, "en"); });
  if (!endpoint) {
    std::fprintf(stderr, "%s\n", endpoint.error().c_str());
    return 1;
  }
  (void)dorvel::request_server_transcription(*endpoint, wav, "en", "");  // first request warms the caches

  // whisper-cli by hand as well, for its own timings, with and without flash
  // attention (-nfa): what the server's setting is worth to the encoder.
  const std::vector<std::string> cli_fa = {(whisper_dir / "build/bin/whisper-cli").string(), "-ng", "-l", "en",
                                           "-m", model.string(), "-f", wav.string()};
  std::vector<std::string> cli_nfa = cli_fa;
  cli_nfa.insert(cli_nfa.begin() + 2, "-nfa");
  const pid_t server_pid = slot->child.pid();
  auto server_cpu = [&] { return process_cpu_seconds_of(server_pid); };
  auto cli_cpu = [] { return dorvel::bench::children_cpu_seconds(); };
  Timings server_times, cli_times, cli_fa_times, cli_nfa_times;
  std::vector<std::map<std::string, double>> fa_parts, nfa_parts;
  auto run_by_hand = [&](const std::vector<std::string>& argv, std::vector<std::map<std::string, double>>& parts) {
    return dorvel::bench::time_of(
        [&] {
          auto run = dorvel::ChildProcess::run({.argv = argv});
          if (!run || !run->status.success()) std::abort();
          parts.push_back(whisper_timings(run->stderr_bytes));
        },
        cli_cpu);
  };
  for (int round = 0; round < kRounds; ++round) {
    cli_nfa_times.add(run_by_hand(cli_nfa, nfa_parts));
    cli_fa_times.add(run_by_hand(cli_fa, fa_parts));
    std::expected<std::string, std::string> served;
    server_times.add(
        dorvel::bench::time_of([&] { served = dorvel::request_server_transcription(*endpoint, wav, "en", ""); }, server_cpu));
    std::expected<dorvel::TranscriptionOutcome, std::string> cli;
    cli_times.add(dorvel::bench::time_of(
        [&] { cli = dorvel::transcribe_audio_path(app, dorvel::TranscriptionSetup{}, wav, "fast", false, "en", ""); }, cli_cpu));
    if (!served || !cli || *served != cli->transcript) {
      std::fprintf(stderr, "the two roads disagree: %s / %s\n", served ? served->c_str() : served.error().c_str(),
                   cli ? cli->transcript.c_str() : cli.error().c_str());
      return 1;
    }
  }
  // The server prints its totals when asked to stop; its log is the only
  // file named after it in the bench's temporary folder (in the private
  // folder the application keeps there).
  ::kill(server_pid, SIGTERM);
  (void)slot->child.wait();
  std::map<std::string, double> server_parts;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("quillet-whisper-server-")) {
      std::ifstream log(entry.path());
      std::stringstream text;
      text << log.rdbuf();
      server_parts = whisper_timings(text.str());
    }
  }
  slot.reset();
  // One encoder run per request, the warm-up's included.
  const double requests = server_parts.contains("encode runs") ? server_parts["encode runs"] : kRounds + 1.0;
  for (auto& [part, ms] : server_parts) {
    if (part != "load") ms /= requests;
  }

  const Timing server = server_times.median(), cli = cli_times.median(), cli_fa_t = cli_fa_times.median(),
               cli_nfa_t = cli_nfa_times.median();
  std::printf("whisper-server cold start to healthy (tiny-sized model): %.3f s\n", cold_start);
  std::printf("5 s WAV, tiny-sized synthetic model, the server started as the application starts it (flash attention %s):\n",
              dorvel::kServerFlashAttention ? "on" : "off, -nfa");
  print_timing("warm whisper-server request", server);
  print_timing("whisper-cli run (the fallback), same WAV and model", cli);
  print_timing("whisper-cli by hand, same arguments", cli_fa_t);
  print_timing("whisper-cli by hand with -nfa", cli_nfa_t);
  std::printf("speed-up of the warm server over whisper-cli: %.2fx wall, %.2fx CPU (goal: at least 1.5x)\n",
              cli.wall / server.wall, cli.cpu / server.cpu);
  std::printf("flash attention's worth to whisper-cli by hand: -nfa / default = %.2fx wall, %.2fx CPU\n",
              cli_nfa_t.wall / cli_fa_t.wall, cli_nfa_t.cpu / cli_fa_t.cpu);
  std::printf("  where the time goes, by whisper.cpp's own timings (wall):\n");
  print_breakdown("whisper-cli, median run", median_timings(fa_parts));
  print_breakdown("whisper-cli -nfa, median run", median_timings(nfa_parts));
  print_breakdown("whisper-server, mean request (load: once)", server_parts);
  // What a warm server can save at most is what whisper-cli spends outside
  // inference: starting up and loading the model. The encoder always runs over
  // a whole 30 s window, however short the WAV.
  const auto cli_parts = median_timings(fa_parts);
  double inference_ms = 0;
  for (const char* part : {"mel", "sample", "encode", "decode", "batchd", "prompt"}) {
    if (auto found = cli_parts.find(part); found != cli_parts.end()) inference_ms += found->second;
  }
  if (inference_ms > 0) {
    std::printf("  ceiling for a server that does whisper-cli's inference and nothing else: %.2fx "
                "(whisper-cli by hand %.0f ms, of which inference %.0f ms)\n",
                cli_fa_t.wall * 1e3 / inference_ms, cli_fa_t.wall * 1e3, inference_ms);
  }
  dorvel::bench::print_summary("warm whisper-server request vs whisper-cli run, same 5 s WAV and tiny-sized model",
                               fmt::format("{:.2f}x faster by wall time, {:.2f}x by CPU time", cli.wall / server.wall,
                                           cli.cpu / server.cpu),
                               "at least 1.5x faster");
  return 0;
}
