// How a recording and its stop grow with its length: 1, 10 and 60 minutes of
// 48 kHz stereo through a real session (the scripted microphone at 200 times
// real time, the audio input thread's catch-ups every 100 ms; the session
// keeps the recording at 16 kHz in 16-bit blocks as it grows), then
// stop_recording_for_transcription and the copy of the samples a whole
// transcription is given. For each: the session's peak resident memory above
// what the process held before it (goal for 60 minutes: under 250 MB), the
// stop's wall and CPU time and the memory it needs above what the session
// held. Side by side, in the same run: the same recording kept whole at
// 48 kHz and resampled at the stop, as the stop path used to do.
//
// Each length runs in a process of its own, so no allocator state carries
// over from one to the next.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "audio/recording_session.hpp"
#include "audio/samples.hpp"
#include "bench/measure.hpp"
#include "dictation/start_dictation.hpp"
#include "dictation/stop_recording.hpp"
#include "platform/scripted/scripted_audio_input.hpp"
#include "platform/scripted/scripted_desktop.hpp"

namespace dorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBufferFrames = 480;  // 10 ms, as a sound card hands it over

// One second of speech-like stereo in 10 ms buffers, cycled: a syllable-rate
// envelope over two partials, with noise.
std::vector<ScriptedBuffer> one_second_of_speech() {
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<ScriptedBuffer> buffers;
  for (std::size_t b = 0; b < kRate / kBufferFrames; ++b) {
    std::vector<float> buffer;
    for (std::size_t i = 0; i < kBufferFrames; ++i) {
      const double t = static_cast<double>(b * kBufferFrames + i) / kRate;
      const auto value = static_cast<float>((0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t)) *
                                            (0.2 * std::sin(2 * std::numbers::pi * 180 * t) +
                                             0.1 * std::sin(2 * std::numbers::pi * 720 * t)));
      buffer.push_back(value + noise(random));
      buffer.push_back(value + noise(random));
    }
    buffers.emplace_back(std::move(buffer));
  }
  return buffers;
}

struct StopFigures {
  bench::Timing time;       // the stop: calling thread's CPU beside wall
  double process_cpu = 0;   // the stop: CPU of every thread (the audio input thread finishes there)
  double above_before = 0;  // peak resident during the stop minus resident before it, bytes
};

template <class Stop>
StopFigures measure_stop(Stop stop) {
  StopFigures figures;
  if (!bench::reset_peak_resident()) std::fprintf(stderr, "stop_path_bench: cannot reset the peak resident size\n");
  const double before = bench::peak_resident_bytes();  // the resident size now
  const double process_before = bench::process_cpu_seconds();
  figures.time = bench::time_of(stop);
  figures.process_cpu = bench::process_cpu_seconds() - process_before;
  figures.above_before = bench::peak_resident_bytes() - before;
  return figures;
}

void print_stop(const char* how, const StopFigures& f, double recording_bytes) {
  std::printf("    %-34s %8.1f ms wall %8.1f ms CPU (%.1f ms all threads), needs %6.1f MB above = %.2fx the recording\n",
              how, f.time.wall * 1e3, f.time.cpu * 1e3, f.process_cpu * 1e3, f.above_before / 1e6,
              f.above_before / recording_bytes);
}

int run_length(int minutes, const fs::path& folder) {
  ::setenv("TMPDIR", folder.c_str(), 1);
  AudioScript script;
  script.config = InputConfig{kRate, 2, SampleFormat::F32};
  const std::vector<ScriptedBuffer> second = one_second_of_speech();
  script.buffers = {second.front()};
  auto input = std::make_shared<ScriptedAudioInput>(script);
  auto state = std::make_shared<AppState>();
  auto desktop = std::make_shared<ScriptedDesktop>();

  const double resident_at_start = bench::resident_bytes();
  bench::reset_peak_resident();
  if (auto started = start_dictation(input, *desktop, state->recording); !started) {
    std::fprintf(stderr, "stop_path_bench: %s\n", started.error().c_str());
    return 1;
  }
  input->wait_until_drained(1s);
  // 200 times faster than real time: 20 s of audio, then a pause of one
  // catch-up interval. The thread keeps up, and the callback's buffer holds
  // 20 s at most instead of the 100 ms it holds live.
  const std::size_t buffers = static_cast<std::size_t>(minutes) * 60 * second.size();
  constexpr std::size_t kBurst = 20 * kRate / kBufferFrames;
  for (std::size_t i = 1; i < buffers; ++i) {
    input->deliver(second[i % second.size()]);
    if (i % kBurst == 0) std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(300ms);  // live, the thread is never more than 100 ms behind

  std::size_t frames = 0;
  {
    auto slot = state->recording.lock();
    frames = (*(**slot)->samples->lock())->recorded();
  }
  const double recording_bytes = static_cast<double>(frames) * sizeof(float);
  const double session_peak = bench::peak_resident_bytes() - resident_at_start;

  std::expected<RecordedAudio, std::string> audio;
  const StopFigures now = measure_stop([&] { audio = stop_recording_for_transcription(state->recording); });
  if (!audio) {
    std::fprintf(stderr, "stop_path_bench: %s\n", audio.error().c_str());
    return 1;
  }
  // What a transcription of the whole recording is handed (the live path
  // copies only its last piece).
  std::vector<float> handed;
  const StopFigures copy = measure_stop([&] { handed = audio->samples(); });
  const double held_16k = static_cast<double>(audio->audio->size()) * sizeof(std::int16_t);
  handed = {};
  audio = {};

  // The same recording as a session that kept it whole would hold it.
  std::vector<float> kept;
  kept.reserve(frames);
  while (kept.size() < frames) {
    const auto& buffer = std::get<std::vector<float>>(second[(kept.size() / kBufferFrames) % second.size()]);
    for (std::size_t i = 0; i + 1 < buffer.size() && kept.size() < frames; i += 2) {
      kept.push_back(std::clamp((buffer[i] + buffer[i + 1]) / 2.0f, -1.0f, 1.0f));
    }
  }
  const StopFigures whole = measure_stop([&] {
    const std::vector<float> kept_copy = kept;  // the stop copied the shared buffer out
    const AudioStats stats = audio_stats(kept_copy, kRate);
    const std::vector<float> resampled = resample_linear(kept_copy, kRate);
    if (stats.speech_windows == 0 || resampled.empty()) std::abort();
  });

  std::printf("  %2d min (%.0f MB at 48 kHz mono float; %.0f MB at 16 kHz in 16 bits): the session held at most "
              "%.1f MB above the process before it\n",
              minutes, recording_bytes / 1e6, held_16k / 1e6, session_peak / 1e6);
  print_stop("stop_recording_for_transcription", now, recording_bytes);
  print_stop("its samples as floats (a whole transcription)", copy, recording_bytes);
  print_stop("all at the stop, kept whole at 48 kHz", whole, recording_bytes);
  std::printf("    ratio stop time, 16 kHz while recording / all at the stop: %.3f wall, %.3f CPU\n",
              now.time.wall / whole.time.wall, now.process_cpu / whole.process_cpu);
  if (minutes == 60) {
    constexpr double kGoalBytes = 250e6;
    std::printf("summary: goal a 60-minute recording's session under 250 MB above the process before it: %s "
                "(peak %.0f MB above; the recording itself %.0f MB at 16 kHz in 16 bits; the stop needs %.0f MB more, "
                "%.0f ms wall, %.0f ms CPU; the whole transcription's float copy %.0f MB more)\n",
                session_peak < kGoalBytes ? "met" : "not met", session_peak / 1e6, held_16k / 1e6,
                now.above_before / 1e6, now.time.wall * 1e3, now.process_cpu * 1e3, copy.above_before / 1e6);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace dorvel

int main() {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "dorvel-stop-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path folder = pattern;
  std::printf("The stop path by recording length (48 kHz stereo, scripted microphone):\n");
  std::fflush(stdout);
  int status_sum = 0;
  for (int minutes : {1, 10, 60}) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(dorvel::run_length(minutes, folder));
    int status = 0;
    ::waitpid(child, &status, 0);
    status_sum += WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return status_sum == 0 ? 0 : 1;
}
