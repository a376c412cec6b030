// The recording's costs: how long start_recording takes to answer with the
// virtual microphone, the CPU the audio path spends per minute of 48 kHz
// stereo input, and one recording_level call. Each is reported next to a
// baseline or goal measured in the same run. The PulseAudio benchmarks need
// the test environment's sound server (bench/recording.sh starts one).

#include <sys/resource.h>
#include <time.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "audio/recording_session.hpp"
#include "dictation/start_dictation.hpp"
#include "audio/samples.hpp"
#include "dictation/dictation_commands.hpp"
#include "core/channel.hpp"
#include "core/process.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "platform/scripted/scripted_audio_input.hpp"
#include "platform/scripted/scripted_desktop.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;

// One recording at a time: every benchmark cancels its own before the next.
RecordingSlot recording;

// What a dictation records from, with a scripted paste target.
DictationFacilities bench_facilities(std::shared_ptr<AudioInput> input) {
  return {.audio_input = std::move(input), .desktop = std::make_shared<ScriptedDesktop>()};
}

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// 10 ms of a 220 Hz tone, 48 kHz stereo: what a sound card hands over at a
// time.
std::vector<float> ten_milliseconds_of_tone() {
  std::vector<float> buffer;
  for (int i = 0; i < 480; ++i) {
    auto value = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 220 * i / 48000.0));
    buffer.push_back(value);
    buffer.push_back(value);
  }
  return buffer;
}

constexpr int kBuffersPerMinute = 6000;

// One minute of 48 kHz stereo through the session's data callback (sample
// conversion, level meter, first-buffer flag) as the scripted microphone
// delivers it. `cpu_share_of_one_core` is CPU time over the minute of audio;
// the goal is below 0.01.
void BM_AudioPathPerMinuteOf48kHzStereo(benchmark::State& state) {
  const std::vector<float> buffer = ten_milliseconds_of_tone();
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AudioScript script;
    script.config = InputConfig{48000, 2, SampleFormat::F32};
    script.buffers = {buffer};
    auto input = std::make_shared<ScriptedAudioInput>(script);
    auto facilities = bench_facilities(input);
    if (!start_dictation(facilities.audio_input, *facilities.desktop, recording)) {
      state.SkipWithError("the scripted recording did not start");
      return;
    }
    input->wait_until_drained(1s);
    state.ResumeTiming();
    const double before = thread_cpu_seconds();
    for (int i = 1; i < kBuffersPerMinute; ++i) input->deliver(buffer);
    cpu += thread_cpu_seconds() - before;
    state.PauseTiming();
    (void)cancel_recording(recording);
    state.ResumeTiming();
  }
  state.counters["cpu_share_of_one_core"] = cpu / (60.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AudioPathPerMinuteOf48kHzStereo)->Unit(benchmark::kMillisecond)->Iterations(5);

// One recording_level call during a session, next to the bare read of the
// level cell it wraps.
void BM_RecordingLevel(benchmark::State& state) {
  AudioScript script;
  script.buffers = {ten_milliseconds_of_tone()};
  auto facilities = bench_facilities(std::make_shared<ScriptedAudioInput>(script));
  if (!start_dictation(facilities.audio_input, *facilities.desktop, recording)) {
    state.SkipWithError("the scripted recording did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(recording_level(recording));
  (void)cancel_recording(recording);
}
BENCHMARK(BM_RecordingLevel);

void BM_LevelCellReadBaseline(benchmark::State& state) {
  LevelCell level = std::make_shared<PoisonMutex<float>>(0.5f);
  for (auto _ : state) {
    auto guard = level->lock();
    benchmark::DoNotOptimize(**guard);
  }
}
BENCHMARK(BM_LevelCellReadBaseline);

bool sound_server_answers() { return PulseAudioInput().authorization_status().has_value(); }

// start_recording with the test environment's default microphone, from the
// call to its answer (one run per iteration; the median is the figure).
// `share_of_150ms_goal` below 1 meets the goal.
void BM_PulseStartRecording(benchmark::State& state) {
  if (!sound_server_answers()) {
    state.SkipWithError("needs the test sound server (bench/recording.sh starts one)");
    return;
  }
  auto facilities = bench_facilities(std::make_shared<PulseAudioInput>());
  double seconds = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    auto started = start_dictation(facilities.audio_input, *facilities.desktop, recording);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.PauseTiming();
    if (!started || !cancel_recording(recording)) {
      state.SkipWithError(started ? "cancel failed" : started.error().c_str());
      return;
    }
    state.ResumeTiming();
  }
  state.counters["share_of_150ms_goal"] = seconds / static_cast<double>(state.iterations()) / 0.150;
}
double worst_of(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

BENCHMARK(BM_PulseStartRecording)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("max", worst_of)
    ->ReportAggregatesOnly(true);

// The floor under that figure, side by side: the bare libpulse work of a
// start (connect, find the default source, open and start a stream, wait for
// its first buffer), without the session around it.
void BM_PulseOpenStreamBaseline(benchmark::State& state) {
  if (!sound_server_answers()) {
    state.SkipWithError("needs the test sound server (bench/recording.sh starts one)");
    return;
  }
  PulseAudioInput input;
  for (auto _ : state) {
    auto device = input.default_input_device();
    if (!device) {
      state.SkipWithError("no default source");
      return;
    }
    auto config = device->default_input_config();
    auto [first_tx, first_rx] = make_channel<StopMessage>();
    auto seen = std::make_shared<std::atomic<bool>>(false);
    auto on_first = [tx = first_tx, seen]<class T>(std::span<const T>) {
      if (!seen->exchange(true)) (void)tx.send(StopMessage{});
    };
    AnyDataCallback callback = config->sample_format == SampleFormat::I16
                                   ? AnyDataCallback(DataCallback<std::int16_t>(on_first))
                                   : AnyDataCallback(DataCallback<float>(on_first));
    first_tx.reset();
    auto stream = device->build_input_stream({config->sample_rate, config->channels}, callback, [](const std::string&) {});
    if (!stream || !(*stream)->play() || !first_rx.recv_timeout(3s)) {
      state.SkipWithError("the stream did not deliver");
      return;
    }
  }
}
BENCHMARK(BM_PulseOpenStreamBaseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("max", worst_of)
    ->ReportAggregatesOnly(true);

// The moments at which the sound server announces a new recording stream
// ("pactl subscribe"), read on a thread of their own.
class StreamEvents {
 public:
  StreamEvents() {
    pipe_ = ::popen("echo $$; exec pactl subscribe", "r");
    if (pipe_ == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, pipe_) != nullptr) pid_ = static_cast<pid_t>(std::strtol(line, nullptr, 10));
    reader_ = std::thread([this] {
      char text[512];
      while (std::fgets(text, sizeof text, pipe_) != nullptr) {
        if (std::strstr(text, "'new' on source-output") == nullptr) continue;
        std::lock_guard lock(mutex_);
        news_.push_back(std::chrono::steady_clock::now());
      }
    });
    std::this_thread::sleep_for(300ms);  // subscribed by then
  }
  ~StreamEvents() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (reader_.joinable()) reader_.join();
    if (pipe_ != nullptr) ::pclose(pipe_);
  }
  // The first announcement at or after `after`, waiting for it a little.
  std::optional<std::chrono::steady_clock::time_point> first_after(std::chrono::steady_clock::time_point after) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard lock(mutex_);
        for (auto at : news_) {
          if (at >= after) return at;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  FILE* pipe_ = nullptr;
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> news_;
};

// From the sound server's announcement of the capture stream to the first
// captured buffer in hand (start_recording's answer): with the time from a
// key press to that announcement, measured from outside in the real
// application (bench/dictation.py), it makes key press to first sample.
void BM_PulseStreamEventToFirstBuffer(benchmark::State& state) {
  if (!sound_server_answers()) {
    state.SkipWithError("needs the test sound server (bench/recording.sh starts one)");
    return;
  }
  StreamEvents events;
  auto facilities = bench_facilities(std::make_shared<PulseAudioInput>());
  for (auto _ : state) {
    const auto call = std::chrono::steady_clock::now();
    auto started = start_dictation(facilities.audio_input, *facilities.desktop, recording);
    const auto answered = std::chrono::steady_clock::now();
    if (!started || !cancel_recording(recording)) {
      state.SkipWithError(started ? "cancel failed" : started.error().c_str());
      return;
    }
    auto announced = events.first_after(call);
    if (!announced) {
      state.SkipWithError("the sound server announced no stream (pactl subscribe)");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(answered - *announced).count());
  }
}
BENCHMARK(BM_PulseStreamEventToFirstBuffer)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("max", worst_of)
    ->ReportAggregatesOnly(true);

// A 48 kHz stereo float microphone of the benchmark's own on the test sound
// server, kept at sound-card latency by a listener on its monitor (as in
// scripts/test-env.sh), removed again when done.
class BenchMicrophone {
 public:
  BenchMicrophone() {
    sink_ = fmt::format("dorvel_bench_{}", ::getpid());
    sink_module_ = pactl({"load-module", "module-null-sink", "sink_name=" + sink_, "format=float32le", "rate=48000",
                          "channels=2"});
    source_module_ = pactl({"load-module", "module-remap-source", "source_name=" + source(),
                            "master=" + sink_ + ".monitor"});
    SpawnOptions options;
    options.argv = {"parec", "--latency-msec=20", "-d", sink_ + ".monitor"};
    options.stdout_mode = Stdio::Null;
    options.kill_with_parent = true;
    if (auto listener = ChildProcess::spawn(options)) listener_ = std::move(*listener);
    std::this_thread::sleep_for(2500ms);  // the null sink settles at the listener's latency
  }
  ~BenchMicrophone() {
    (void)listener_.kill();
    pactl({"unload-module", source_module_});
    pactl({"unload-module", sink_module_});
  }
  std::string source() const { return sink_ + "_mic"; }

 private:
  static std::string pactl(std::vector<std::string> args) {
    SpawnOptions options;
    options.argv = {"pactl"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto output = ChildProcess::run(options);
    if (!output || !output->status.success()) return {};
    return output->stdout_bytes.substr(0, output->stdout_bytes.find('\n'));
  }
  std::string sink_;
  std::string sink_module_;
  std::string source_module_;
  ChildProcess listener_;
};

constexpr auto kCpuWindow = 5s;

// The whole process's CPU time while `recording` holds a capture open for
// 5 s, as a share of one core.
template <class Open>
double cpu_share_while_open(Open open) {
  auto handle = open();
  const double cpu_before = process_cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kCpuWindow);
  const double cpu = process_cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  return cpu / wall;
}

// Real capture of 48 kHz stereo float through the session (libpulse's
// thread, the data callback, the audio input thread): the CPU share of one
// core, goal below 0.01. Next to it, the same capture by a bare libpulse
// stream whose callback does nothing: the share the sound client itself
// costs.
void BM_PulseAudioPathCpuShare(benchmark::State& state) {
  if (!sound_server_answers()) {
    state.SkipWithError("needs the test sound server (bench/recording.sh starts one)");
    return;
  }
  BenchMicrophone mic;
  auto facilities = bench_facilities(std::make_shared<PulseAudioInput>(mic.source()));
  double share = 0;
  for (auto _ : state) {
    share += cpu_share_while_open([&] {
      auto started = start_dictation(facilities.audio_input, *facilities.desktop, recording);
      if (!started) state.SkipWithError(started.error().c_str());
      // Cancelled when the measurement is over.
      return std::shared_ptr<void>(nullptr, [&](void*) { (void)cancel_recording(recording); });
    });
  }
  state.counters["cpu_share_of_one_core"] = share / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PulseAudioPathCpuShare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PulseBareStreamCpuShareBaseline(benchmark::State& state) {
  if (!sound_server_answers()) {
    state.SkipWithError("needs the test sound server (bench/recording.sh starts one)");
    return;
  }
  BenchMicrophone mic;
  PulseAudioInput input(mic.source());
  double share = 0;
  for (auto _ : state) {
    share += cpu_share_while_open([&]() -> std::shared_ptr<InputStream> {
      auto device = input.default_input_device();
      if (!device) return nullptr;
      auto stream = device->build_input_stream({48000, 2}, DataCallback<float>([](std::span<const float>) {}),
                                               [](const std::string&) {});
      if (!stream || !(*stream)->play()) return nullptr;
      return std::shared_ptr<InputStream>(std::move(*stream));
    });
  }
  state.counters["cpu_share_of_one_core"] = share / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PulseBareStreamCpuShareBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The start's median and worst against the bare stream's, as one line:
// the core's part of key press to first captured sample.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      if (name != "BM_PulseStartRecording" && name != "BM_PulseOpenStreamBaseline") continue;
      figures_[name][run.aggregate_name] = run.GetAdjustedRealTime();
    }
    auto ours = figures_.find("BM_PulseStartRecording");
    auto bare = figures_.find("BM_PulseOpenStreamBaseline");
    if (printed_ || ours == figures_.end() || bare == figures_.end() || !ours->second.contains("max") ||
        !bare->second.contains("max")) {
      return;
    }
    printed_ = true;
    std::printf("summary: start_recording on the test sound server, the call to its first captured buffer (the core's "
                "part of key press to first sample): median %.1f ms, worst %.1f ms of 20; a bare libpulse stream's "
                "start to first buffer median %.1f ms, worst %.1f ms\n",
                ours->second["median"], ours->second["max"], bare->second["median"], bare->second["max"]);
    std::fflush(stdout);
  }

 private:
  std::map<std::string, std::map<std::string, double>> figures_;
  bool printed_ = false;
};

}  // namespace
}  // namespace dorvel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dorvel::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
