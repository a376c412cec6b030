#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace dorvel::testing {

// Interleaved float samples of a sine on every channel: loud enough and long
// enough (from about 250 ms on) to pass the speech gate.
inline std::vector<float> tone(double seconds, std::uint32_t rate, std::uint16_t channels, float amplitude = 0.2f,
                               double frequency = 220.0) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> samples;
  samples.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    for (std::uint16_t c = 0; c < channels; ++c) samples.push_back(value);
  }
  return samples;
}

inline std::vector<float> silence(double seconds, std::uint32_t rate, std::uint16_t channels) {
  return std::vector<float>(static_cast<std::size_t>(seconds * rate) * channels, 0.0f);
}

}  // namespace dorvel::testing
