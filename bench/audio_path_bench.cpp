// The sample path's costs, each measured side by side with its true floor:
// - the native work of the stop of a 10-minute 48 kHz recording (what is left
//   of the speech statistics and the resampling, which advance while it
//   records, the last samples into the 16 kHz blocks, and the 16 kHz samples
//   copied out for a whole transcription) against a plain write of the same
//   19.2 MB (the recording at 16 kHz in 16 bits) and a memcpy of them
//   (goal: at most 2x the write); next to it all of that work wherever it
//   runs, and the same work done whole at the stop as it once was;
// - the append of 10 ms stereo buffers in nanoseconds per frame (goal: under
//   3 ns), next to a bare mix-down loop.
// Times are medians of repeated runs, CPU time of the measuring thread
// (CLOCK_THREAD_CPUTIME_ID) beside wall time.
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
#include <span>
#include <vector>

#include <fmt/format.h>

#include "audio/recorded_audio.hpp"
#include "audio/samples.hpp"
#include "bench/measure.hpp"

namespace {

namespace fs = std::filesystem;
using dorvel::bench::Timing;
using dorvel::bench::Timings;
using dorvel::bench::time_of;

// CPU time: the appends run on this thread alone.
double seconds_of(auto&& work) { return time_of(work).cpu; }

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

void print_timing(const char* what, Timing t, Timing floor) {
  std::printf("  %-62s %8.1f ms wall %8.1f ms CPU   %5.2fx / %5.2fx the floor\n", what, t.wall * 1e3, t.cpu * 1e3,
              t.wall / floor.wall, t.cpu / floor.cpu);
}

void report_native_work() {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::size_t kPiece = kRate / 10;  // what the audio input thread takes every 100 ms
  const std::vector<float> samples = recording(std::size_t{10} * 60 * kRate, kRate);
  const std::span<const float> all(samples);
  const std::span<const float> last_piece = all.last(kPiece);
  const fs::path floor_file = fs::temp_directory_path() / "dorvel-audio-bench-floor.raw";
  // The recording at 16 kHz in 16 bits: what the session keeps.
  const std::size_t kept_bytes = 2 * static_cast<std::size_t>(std::llround(samples.size() * 16000.0 / kRate));
  std::vector<char> output(kept_bytes, 1);
  std::vector<char> copied(kept_bytes);
  std::atomic<std::uint64_t> sink{0};

  Timings floor, memcpy_floor, at_stop, copy_out, spread, whole, stats, resample, sliding;
  for (int round = 0; round < 7; ++round) {
    floor.add(time_of([&] {
      int fd = ::open(floor_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, output.data(), output.size()) != static_cast<ssize_t>(output.size())) std::abort();
      ::close(fd);
    }));
    memcpy_floor.add(time_of([&] {
      std::memcpy(copied.data(), output.data(), output.size());
      sink += static_cast<std::uint64_t>(copied[round]);
    }));

    // As a session does it: every 100 ms piece but the last while recording,
    // into the 16 kHz blocks; at the stop the last piece, the finish, and
    // the samples copied out for a transcription of the whole recording.
    dorvel::SpeechStatsAccumulator accumulator(kRate);
    dorvel::LinearResampler resampler(kRate);
    dorvel::RecordedAudio16k kept;
    const Timing recording_time = time_of([&] {
      for (std::size_t at = 0; at + kPiece < samples.size(); at += kPiece) {
        accumulator.add(all.subspan(at, kPiece));
        resampler.add(all.subspan(at, kPiece));
        kept.append(resampler.take_ready());
      }
    });
    const Timing stop_time = time_of([&] {
      accumulator.add(last_piece);
      resampler.add(last_piece);
      const dorvel::AudioStats result = accumulator.result();
      kept.append(std::move(resampler).finish());
      const std::vector<float> handed = kept.copy(0, kept.size());
      sink += result.speech_windows + handed.size();
    });
    at_stop.add(stop_time);
    copy_out.add(time_of([&] { sink += kept.copy(0, kept.size()).size(); }));
    spread.add(Timing{recording_time.wall + stop_time.wall, recording_time.cpu + stop_time.cpu});

    // All of it at the stop, in one piece, as the stop path did before.
    whole.add(time_of([&] {
      dorvel::AudioStats result;
      std::vector<float> resampled;
      stats.add(time_of([&] { result = dorvel::audio_stats(samples, kRate); }));
      resample.add(time_of([&] { resampled = dorvel::resample_linear(samples, kRate); }));
      sink += result.speech_windows + resampled.size();
    }));

    // The floor under the statistics: the sliding window's running sum alone.
    // Bit-identical results fix its order: two dependent float additions per
    // sample, which no reordering may shorten.
    sliding.add(time_of([&] {
      constexpr std::size_t kWindow = kRate * 80 / 1000;
      float sum = 0.0f, loudest = 0.0f;
      for (std::size_t i = kWindow; i < samples.size(); ++i) {
        sum = sum + samples[i] * samples[i] - samples[i - kWindow] * samples[i - kWindow];
        loudest = std::max(loudest, sum);
      }
      sink += static_cast<std::uint64_t>(loudest);
    }));
  }
  fs::remove(floor_file);

  const Timing plain = floor.median(), stop = at_stop.median(), copy = memcpy_floor.median();
  std::printf("10 min at 48 kHz, median of 7 runs; the floor is a plain write of the recording's %.1f MB at 16 kHz in "
              "16 bits: %.1f ms wall, %.1f ms CPU (a memcpy of them: %.1f ms)\n",
              kept_bytes / 1e6, plain.wall * 1e3, plain.cpu * 1e3, copy.wall * 1e3);
  print_timing("at the stop: last 100 ms, finish, into the blocks, copied out", stop, plain);
  print_timing("  of which copying the samples out as floats", copy_out.median(), plain);
  print_timing("all of it, spread over the recording in 100 ms pieces", spread.median(), plain);
  print_timing("stats + resample all at the stop in one piece (as before)", whole.median(), plain);
  print_timing("  of which audio_stats", stats.median(), plain);
  print_timing("  of which resample_linear", resample.median(), plain);
  print_timing("the sliding window's running sum alone (the statistics' floor)", sliding.median(), plain);
  auto verdict = [](double ratio) { return ratio <= 2.0 ? "met" : "not met"; };
  std::printf("summary: goal the stop's audio work (10 min at 48 kHz) at most 2x a plain write of the same %.1f MB: %s "
              "(%.2fx CPU, %.2fx wall; %.1f ms CPU against %.1f ms; a memcpy of them %.1f ms)\n",
              kept_bytes / 1e6, verdict(stop.cpu / plain.cpu), stop.cpu / plain.cpu, stop.wall / plain.wall,
              stop.cpu * 1e3, plain.cpu * 1e3, copy.wall * 1e3);
  std::printf("summary: goal all the audio work of a 10-minute recording, wherever it runs, at most 2x a plain write of "
              "the same %.1f MB: %s (%.2fx CPU; %.0f ms CPU; of which the statistics' running sum alone %.2fx)\n",
              kept_bytes / 1e6, verdict(spread.median().cpu / plain.cpu), spread.median().cpu / plain.cpu,
              spread.median().cpu * 1e3, sliding.median().cpu / plain.cpu);
  std::fflush(stdout);
}

template <class Sample>
double append_ns_per_frame(const std::vector<Sample>& buffer, auto append) {
  constexpr int kBuffers = 200000;  // 2000 s of audio
  constexpr std::size_t kFrames = 480;
  auto samples = std::make_shared<dorvel::PoisonMutex<dorvel::PendingFrames>>();
  auto level = std::make_shared<dorvel::PoisonMutex<float>>(0.0f);
  auto paused = std::make_shared<std::atomic<bool>>(false);
  (*samples->lock())->frames.reserve(std::size_t{10} * 60 * 48000);
  double elapsed = seconds_of([&] {
    for (int i = 0; i < kBuffers; ++i) {
      // A session holds at most ten minutes here; the buffer keeps its capacity.
      if (i % 60000 == 0) (*samples->lock())->frames.clear();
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
    auto& out = (*guard)->frames;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) out.push_back((data[i] + data[i + 1]) * 0.5f);
  });
  std::printf("append, 10 ms stereo buffers at 48 kHz: f32 %.2f ns/frame, i16 %.2f ns/frame (goal: under 3)\n", f32_ns,
              i16_ns);
  std::printf("bare mix-down loop %.2f ns/frame; ratio append_f32 / bare: %.2f\n", bare_ns, f32_ns / bare_ns);
  const double worst = std::max(f32_ns, i16_ns);
  std::printf("summary: goal the append of a 10 ms stereo buffer under 3 ns/frame: %s (f32 %.2f, i16 %.2f ns/frame; "
              "the bare mix-down loop %.2f ns/frame)\n",
              worst < 3.0 ? "met" : "not met", f32_ns, i16_ns, bare_ns);
}

}  // namespace

int main() {
  report_native_work();
  report_append();
  return 0;
}
