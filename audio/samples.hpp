#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "audio/recording_cells.hpp"

namespace dorvel {

// Speech statistics of a recording or one window of it, measured on the
// sound without its DC component: a microphone's constant offset (or a
// broken device that delivers nothing else) is no speech. The DC is each
// 80 ms block's mean, taken from the samples of that block (and for the
// sliding window, that window's mean), so the statistics can be gathered
// while the recording is made, before its end and so its mean are known.
struct AudioStats {
  std::size_t speech_windows = 0;  // 80 ms blocks whose RMS about their mean is at least 0.007
  float rms = 0;         // of each sample's distance from its block's mean
  float peak = 0;        // the largest such distance
  float window_rms = 0;  // RMS about its own mean of the loudest 80 ms sliding window
  float active = 0;      // fraction of samples at least 0.008 from their block's mean
};

// The audio callback's conversion of one interleaved device buffer into the
// mono recording buffer, with the level meter's update.
void append_f32_samples(std::span<const float> data, std::uint16_t channels, const SampleBuffer& samples,
                        const LevelCell& level, const PauseFlag& paused);
void append_i16_samples(std::span<const std::int16_t> data, std::uint16_t channels, const SampleBuffer& samples,
                        const LevelCell& level, const PauseFlag& paused);
void append_u16_samples(std::span<const std::uint16_t> data, std::uint16_t channels, const SampleBuffer& samples,
                        const LevelCell& level, const PauseFlag& paused);

// `samples` must not be empty.
AudioStats audio_stats(std::span<const float> samples, std::uint32_t sample_rate);
// To 16 kHz by linear interpolation.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate);

// audio_stats over samples that arrive in pieces: any split of the same
// samples, added in order, gives bit for bit what audio_stats gives for the
// whole, so a recording can be measured while it is being made.
class SpeechStatsAccumulator {
 public:
  explicit SpeechStatsAccumulator(std::uint32_t sample_rate);
  void add(std::span<const float> samples);
  std::uint64_t count() const { return count_; }
  // Of everything added so far; at least one sample must have been added.
  AudioStats result() const;

 private:
  // One block's share of the statistics, about the block's own mean.
  struct Block {
    double energy = 0.0;   // the sum of the squared distances from the mean
    double squares = 0.0;  // the sum of the squares
    float peak = 0.0f;
    std::uint64_t active = 0;
  };
  Block measure_block(std::size_t length, double sum) const;

  std::size_t window_;
  double inverse_window_;
  // The last `window_` samples (clamped), at index (sample index) mod
  // `window_`: the sliding window's leaving sample sits where the arriving
  // one goes, and a full turn of the ring is one speech block, whose
  // samples are all there when it ends.
  std::vector<float> ring_;
  std::size_t position_ = 0;
  bool ring_full_ = false;
  std::uint64_t count_ = 0;
  // The finished blocks.
  double energy_ = 0.0;
  float peak_ = 0.0f;
  std::uint64_t active_ = 0;
  std::size_t speech_windows_ = 0;
  // The current block's sum, and the sliding window's sums of the samples
  // and of their squares, in double precision: a window's energy about its
  // mean is their difference, which single precision would lose to a large
  // offset.
  double block_sum_ = 0.0;
  double sliding_sum_ = 0.0;
  double sliding_squares_ = 0.0;
  double loudest_ = 0.0;
};

// resample_linear over samples that arrive in pieces, with the same
// guarantee. Outputs are produced as soon as both of their neighbours are in.
class LinearResampler {
 public:
  explicit LinearResampler(std::uint32_t from_rate);
  void add(std::span<const float> samples);
  // The outputs that are final by now and were not taken before, so a
  // recording can be handed on while it grows.
  std::vector<float> take_ready();
  // Everything added and not taken, at 16 kHz. The resampler is spent
  // afterwards.
  std::vector<float> finish() &&;

 private:
  void keep_headroom(std::size_t coming);

  std::uint32_t from_rate_;
  bool copies_;
  double step_;
  std::uint64_t count_ = 0;
  float last_ = 0.0f;
  std::uint64_t taken_ = 0;  // outputs handed out by take_ready
  std::vector<float> out_;
};

// 16-bit PCM, little-endian, of each sample as the WAV file holds it: clamped
// to [-1, 1], scaled by 32767 and rounded half away from zero. `out` holds
// 2 x samples.size() bytes.
void pcm16_le_block(std::span<const float> samples, unsigned char* out);
// "{private temporary folder}/quillet-{pid}-{millis}.wav" (see
// private_temp_dir, which this creates when missing); the file itself is not
// created.
std::expected<std::filesystem::path, std::string> temp_wav_path();
// 16 kHz mono 16-bit PCM, into a new file of mode 0600 (an existing file or
// a symbolic link at `path` is an error). A file that could not be written
// whole is removed.
std::expected<void, std::string> write_mono_wav(const std::filesystem::path& path, std::span<const float> samples);

}  // namespace dorvel
