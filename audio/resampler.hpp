#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dorvel {

// To 16 kHz by linear interpolation.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate);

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

}  // namespace dorvel
