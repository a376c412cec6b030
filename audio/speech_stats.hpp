#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// `samples` must not be empty.
AudioStats audio_stats(std::span<const float> samples, std::uint32_t sample_rate);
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

}  // namespace dorvel
