// Installing a model from the development checkout (copy in 4 MiB blocks with
// progress, then SHA-256) against the true floor of doing it by hand: `cp`,
// then `openssl dgst -sha256` (OpenSSL's hashing, several times Debian's
// sha256sum), on the same 1 GiB file, in the same run. The reported time is
// the installer's; "ratio" is installer / (cp + openssl) in wall time, goal
// at most 0.6, and "cpu_ratio" the same in CPU time (the installer's thread
// against the two programs').
#include <atomic>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/measure.hpp"
#include "core/process.hpp"
#include "models/model_install.hpp"

namespace {

constexpr std::uint64_t kModelBytes = std::uint64_t{1} << 30;

class DiscardEvents final : public dorvel::EventSink {
 public:
  void emit(std::string_view, const dorvel::Json&) override {}
  void emit_to(std::string_view, std::string_view, const dorvel::Json&) override {}
};

// A temporary folder holding the checkout's development model and the data
// folder it is installed into; removed with everything in it.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    std::filesystem::create_directories(development().parent_path());
    write_model();
    auto digest = dorvel::sha256_file(development());
    if (!digest) throw std::runtime_error(digest.error());
    sha256 = *digest;
  }
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::filesystem::path development() const { return root / "checkout/external/whisper.cpp/models/ggml-bench.bin"; }
  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path installed() const { return data() / "models/ggml-bench.bin"; }
  std::filesystem::path by_hand() const { return root / "by-hand.bin"; }

  std::filesystem::path root;
  std::string sha256;

 private:
  void write_model() const {
    std::vector<std::uint64_t> block(512 * 1024);  // 4 MiB
    std::uint64_t state = 0x243f6a8885a308d3ull;
    std::ofstream out(development(), std::ios::binary);
    for (std::uint64_t written = 0; written < kModelBytes; written += block.size() * sizeof(block[0])) {
      for (auto& word : block) word = state = state * 6364136223846793005ull + 1442695040888963407ull;
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    if (!out.flush()) throw std::runtime_error("could not write the benchmark model");
  }
};

void run_or_throw(std::vector<std::string> argv) {
  dorvel::SpawnOptions options;
  options.argv = std::move(argv);
  options.stdout_mode = dorvel::Stdio::Null;
  auto child = dorvel::ChildProcess::spawn(options);
  if (!child) throw std::runtime_error(child.error());
  auto status = child->wait();
  if (!status || !status->success()) throw std::runtime_error("reference command failed: " + options.argv[0]);
}

// Dirty pages of the previous step are written back first, so neither side
// pays for the other's writes.
dorvel::bench::Timing timing_of(const std::function<void()>& step, double (*cpu_clock)()) {
  ::sync();
  return dorvel::bench::time_of(step, cpu_clock);
}

void BM_InstallDevelopmentModelVsCpAndOpenssl(benchmark::State& state) {
  Workspace workspace;
  dorvel::AppPaths paths;
  paths.app_data_dir = workspace.data();
  paths.project_root = workspace.root / "checkout";
  dorvel::AppHandle app(paths, std::make_shared<DiscardEvents>());
  const dorvel::ModelSpec catalogue[] = {
      {"bench", "Benchmark Model", "ggml-bench.bin", workspace.sha256.c_str(), "http://127.0.0.1:9/unused", kModelBytes}};

  std::atomic<bool> cancelled{false};
  auto installer = [&] {
    auto status = dorvel::download_model_blocking(app, catalogue, "bench", cancelled);
    if (!status || status->source != "app-data") throw std::runtime_error(status ? "not installed" : status.error());
    std::filesystem::remove(workspace.installed());
  };
  auto by_hand = [&] {
    run_or_throw({"cp", workspace.development().string(), workspace.by_hand().string()});
    run_or_throw({"openssl", "dgst", "-sha256", workspace.by_hand().string()});
    std::filesystem::remove(workspace.by_hand());
  };

  dorvel::bench::Timings installer_times, by_hand_times;
  bool installer_first = true;
  for (auto _ : state) {
    // Alternate which goes first, so the page cache favours neither.
    dorvel::bench::Timing ours, theirs;
    if (installer_first) {
      ours = timing_of(installer, dorvel::bench::thread_cpu_seconds);
      theirs = timing_of(by_hand, dorvel::bench::children_cpu_seconds);
    } else {
      theirs = timing_of(by_hand, dorvel::bench::children_cpu_seconds);
      ours = timing_of(installer, dorvel::bench::thread_cpu_seconds);
    }
    installer_first = !installer_first;
    installer_times.add(ours);
    by_hand_times.add(theirs);
    state.SetIterationTime(ours.wall);
  }
  const dorvel::bench::Timing installer_median = installer_times.median(), by_hand_median = by_hand_times.median();
  state.counters["cp_openssl_s"] = by_hand_median.wall;
  state.counters["installer_s"] = installer_median.wall;
  state.counters["cp_openssl_cpu_s"] = by_hand_median.cpu;
  state.counters["installer_cpu_s"] = installer_median.cpu;
  state.counters["ratio"] = installer_median.wall / by_hand_median.wall;
  state.counters["cpu_ratio"] = installer_median.cpu / by_hand_median.cpu;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kModelBytes));
}
BENCHMARK(BM_InstallDevelopmentModelVsCpAndOpenssl)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prints the ratio counters of the run as the summary line.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto ratio = run.counters.find("ratio");
      auto cpu_ratio = run.counters.find("cpu_ratio");
      if (ratio == run.counters.end() || cpu_ratio == run.counters.end()) continue;
      std::printf("summary: goal model copy + verify at most 0.6x cp + openssl dgst -sha256 (1 GiB): %s "
                  "(%.2fx wall, %.2fx CPU)\n",
                  ratio->second.value <= 0.6 ? "met" : "not met", ratio->second.value, cpu_ratio->second.value);
      std::fflush(stdout);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
