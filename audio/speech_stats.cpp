#include "audio/speech_stats.hpp"

#include <algorithm>
#include <cmath>

namespace dorvel {

namespace {

constexpr float kSpeechBlockRms = 0.007f;
constexpr float kActiveThreshold = 0.008f;

float clamp_unit(float value) { return std::clamp(value, -1.0f, 1.0f); }

}  // namespace

AudioStats audio_stats(std::span<const float> samples, std::uint32_t sample_rate) {
  if (samples.empty()) return {};
  SpeechStatsAccumulator accumulator(sample_rate);
  accumulator.add(samples);
  return accumulator.result();
}

SpeechStatsAccumulator::SpeechStatsAccumulator(std::uint32_t sample_rate)
    : window_(std::max<std::size_t>(static_cast<std::size_t>(static_cast<std::uint64_t>(sample_rate) * 80 / 1000), 1)),
      inverse_window_(1.0 / static_cast<double>(window_)) {}

SpeechStatsAccumulator::Block SpeechStatsAccumulator::measure_block(std::size_t length, double sum) const {
  // A block starts at the ring's first slot: its samples are the first
  // `length` of the ring, and its mean is known only now.
  Block block;
  const double mean = sum / static_cast<double>(length);
  for (std::size_t i = 0; i < length; ++i) {
    const double value = ring_[i];
    const double distance = value - mean;
    block.energy += distance * distance;
    block.squares += value * value;
    const float magnitude = static_cast<float>(std::fabs(distance));
    block.peak = std::max(block.peak, magnitude);
    block.active += magnitude >= kActiveThreshold ? 1 : 0;
  }
  return block;
}

void SpeechStatsAccumulator::add(std::span<const float> samples) {
  // Everything advances sample by sample in sample order, and a block is
  // measured when its last sample arrives, so where the pieces were cut
  // changes nothing. A window's energy about its mean is its sum of squares
  // less its sum squared over its length; the loudest is compared before
  // the square root, which is monotonic: one square root at the end.
  std::size_t done = 0;
  while (done < samples.size()) {
    // Up to the end of the current block, where the ring turns over.
    const std::size_t run = std::min(samples.size() - done, window_ - position_);
    const float* in = samples.data() + done;
    double sum = sliding_sum_, squares = sliding_squares_, block = block_sum_, loudest = loudest_;
    if (ring_full_) {
      // The sample a window back leaves where each new one goes.
      float* ring = ring_.data() + position_;
      for (std::size_t j = 0; j < run; ++j) {
        const float x = clamp_unit(in[j]);
        const double value = x;
        const double leaving = ring[j];
        sum += value - leaving;
        squares += value * value - leaving * leaving;
        block += value;
        ring[j] = x;
        loudest = std::max(loudest, squares - sum * sum * inverse_window_);
      }
    } else {
      // The ring grows with the input, so a short recording at an odd rate
      // never allocates a whole window.
      for (std::size_t j = 0; j < run; ++j) {
        const float x = clamp_unit(in[j]);
        const double value = x;
        sum += value;
        squares += value * value;
        block += value;
        ring_.push_back(x);
      }
    }
    sliding_sum_ = sum;
    sliding_squares_ = squares;
    block_sum_ = block;
    loudest_ = loudest;
    position_ += run;
    count_ += run;
    done += run;
    if (position_ < window_) continue;

    const Block finished = measure_block(window_, block_sum_);
    energy_ += finished.energy;
    peak_ = std::max(peak_, finished.peak);
    active_ += finished.active;
    if (std::sqrt(finished.energy / static_cast<double>(window_)) >= kSpeechBlockRms) ++speech_windows_;
    // The window now is exactly this block: its sums start again from the
    // block's own, so what the running updates round away never adds up.
    sliding_sum_ = block_sum_;
    sliding_squares_ = finished.squares;
    if (!ring_full_) {
      ring_full_ = true;
      loudest_ = sliding_squares_ - sliding_sum_ * sliding_sum_ * inverse_window_;
    }
    block_sum_ = 0.0;
    position_ = 0;
  }
}

AudioStats SpeechStatsAccumulator::result() const {
  AudioStats stats;
  if (count_ == 0) return stats;
  double energy = energy_;
  float peak = peak_;
  std::uint64_t active = active_;
  std::size_t speech_windows = speech_windows_;
  // The unfinished block; shorter than one window, it is the whole input,
  // and so is the window.
  Block last;
  if (position_ > 0) {
    last = measure_block(position_, block_sum_);
    energy += last.energy;
    peak = std::max(peak, last.peak);
    active += last.active;
    if (std::sqrt(last.energy / static_cast<double>(position_)) >= kSpeechBlockRms) ++speech_windows;
  }
  const double n = static_cast<double>(count_);
  stats.speech_windows = speech_windows;
  // Rounding must not take the energy of a constant signal below zero.
  stats.window_rms = static_cast<float>(ring_full_ ? std::sqrt(std::max(loudest_, 0.0) * inverse_window_)
                                                   : std::sqrt(last.energy / n));
  stats.rms = static_cast<float>(std::sqrt(energy / n));
  stats.peak = peak;
  stats.active = static_cast<float>(static_cast<double>(active) / n);
  return stats;
}

}  // namespace dorvel
