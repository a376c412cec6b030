// The sample path's costs, each measured side by side with a plain floor:
// - the native work after a 10-minute 48 kHz recording (speech statistics,
//   resampling to 16 kHz, writing the WAV) against reading the same input
//   bytes and writing the same output bytes plainly (goal: at most 3x);
// - the append of 10 ms stereo buffers in nanoseconds per frame (goal: under
//   5 ns), next to a bare mix-down loop.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "audio/samples.hpp"

namespace {

namespace fs = std::filesystem;

double seconds_of(auto&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Something like speech: a few partials with a syllable-rate envelope and noise.
std::vector<float> recording(std::size_t count, std::uint32_t rate) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    float t = static_cast<float>(i) / static_cast<float>(rate);
    float envelope = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 4.0f * t);
    samples[i] = envelope * (0.2f * std::sin(2.0f * 3.14159265f * 180.0f * t) +
                             0.1f * std::sin(2.0f * 3.14159265f * 720.0f * t)) +
                 noise(random);
  }
  return samples;
}

void report_native_work() {
  constexpr std::uint32_t kRate = 48000;
  const std::vector<float> samples = recording(std::size_t{10} * 60 * kRate, kRate);
  const fs::path ours = fs::temp_directory_path() / "dorvel-audio-bench-ours.wav";
  const fs::path floor_file = fs::temp_directory_path() / "dorvel-audio-bench-floor.wav";
  const std::size_t output_bytes = 44 + 2 * static_cast<std::size_t>(std::llround(samples.size() * 16000.0 / kRate));
  std::vector<char> output(output_bytes, 1);
  std::atomic<std::uint64_t> sink{0};

  std::vector<double> work_times, floor_times, stats_times, resample_times, write_times;
  for (int round = 0; round < 5; ++round) {
    // A recording's WAV is always a new file; the last round's goes first.
    fs::remove(ours);
    work_times.push_back(seconds_of([&] {
      dorvel::AudioStats stats;
      std::vector<float> resampled;
      stats_times.push_back(seconds_of([&] { stats = dorvel::audio_stats(samples, kRate); }));
      resample_times.push_back(seconds_of([&] { resampled = dorvel::resample_linear(samples, kRate); }));
      write_times.push_back(seconds_of([&] {
        if (!dorvel::write_mono_wav(ours, resampled)) std::abort();
      }));
      sink += stats.speech_windows;
    }));
    floor_times.push_back(seconds_of([&] {
      // Read every input byte once and write the output's byte count in one go.
      std::uint64_t folded = 0;
      const auto* words = reinterpret_cast<const std::uint64_t*>(samples.data());
      for (std::size_t i = 0; i < samples.size() / 2; ++i) folded ^= words[i];
      sink += folded;
      int fd = ::open(floor_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0 || ::write(fd, output.data(), output.size()) != static_cast<ssize_t>(output.size())) std::abort();
      ::close(fd);
    }));
  }
  fs::remove(ours);
  fs::remove(floor_file);
  const double work = median(work_times), floor = median(floor_times);
  std::printf("10 min at 48 kHz: audio_stats + resample_linear + write_mono_wav %.1f ms, plain read/write %.1f ms\n",
              work * 1e3, floor * 1e3);
  std::printf("  of which audio_stats %.1f ms, resample_linear %.1f ms, write_mono_wav %.1f ms\n",
              median(stats_times) * 1e3, median(resample_times) * 1e3, median(write_times) * 1e3);
  std::printf("ratio native work / plain read and write: %.2f (goal: at most 3.00)\n", work / floor);
}

template <class Sample>
double append_ns_per_frame(const std::vector<Sample>& buffer, auto append) {
  constexpr int kBuffers = 200000;  // 2000 s of audio
  constexpr std::size_t kFrames = 480;
  auto samples = std::make_shared<dorvel::PoisonMutex<std::vector<float>>>();
  auto level = std::make_shared<dorvel::PoisonMutex<float>>(0.0f);
  auto paused = std::make_shared<std::atomic<bool>>(false);
  (*samples->lock())->reserve(std::size_t{10} * 60 * 48000);
  double elapsed = seconds_of([&] {
    for (int i = 0; i < kBuffers; ++i) {
      // A session holds at most ten minutes here; the buffer keeps its capacity.
      if (i % 60000 == 0) (*samples->lock())->clear();
      append(std::span<const Sample>(buffer), samples, level, paused);
    }
  });
  return elapsed * 1e9 / (static_cast<double>(kBuffers) * kFrames);
}

void report_append() {
  std::vector<float> f32(960);
  std::vector<std::int16_t> i16(960);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> spread(-0.5f, 0.5f);
  for (std::size_t i = 0; i < f32.size(); ++i) {
    f32[i] = spread(random);
    i16[i] = static_cast<std::int16_t>(f32[i] * 32767.0f);
  }
  double f32_ns = append_ns_per_frame(f32, [](auto data, auto& s, auto& l, auto& p) {
    dorvel::append_f32_samples(data, 2, s, l, p);
  });
  double i16_ns = append_ns_per_frame(i16, [](auto data, auto& s, auto& l, auto& p) {
    dorvel::append_i16_samples(data, 2, s, l, p);
  });
  // The floor: the same mix-down into a vector with nothing else.
  double bare_ns = append_ns_per_frame(f32, [](auto data, auto& s, auto&, auto&) {
    auto guard = s->lock();
    auto& out = **guard;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) out.push_back((data[i] + data[i + 1]) * 0.5f);
  });
  std::printf("append, 10 ms stereo buffers at 48 kHz: f32 %.2f ns/frame, i16 %.2f ns/frame (goal: under 5)\n", f32_ns,
              i16_ns);
  std::printf("bare mix-down loop %.2f ns/frame; ratio append_f32 / bare: %.2f\n", bare_ns, f32_ns / bare_ns);
}

}  // namespace

int main() {
  report_native_work();
  report_append();
  return 0;
}
