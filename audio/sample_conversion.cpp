#include "audio/sample_conversion.hpp"

#include <algorithm>
#include <cmath>

namespace dorvel {

namespace {

// The level meter's constants, all single precision like the rest of the
// arithmetic: a fast attack and a slow release.
constexpr float kRmsGain = 7.5f;
constexpr float kPeakGain = 0.45f;
constexpr float kAttackNew = 0.75f;
constexpr float kAttackOld = 0.25f;
constexpr float kReleaseNew = 0.28f;
constexpr float kReleaseOld = 0.72f;

float clamp_unit(float value) { return std::clamp(value, -1.0f, 1.0f); }

void set_level(const LevelCell& level, float value) {
  if (auto guard = level->lock()) **guard = value;
}

// One buffer of interleaved frames into the mono buffer, then the level.
// The buffer lock and the level lock are taken one after the other, never
// together, and only once per buffer.
template <class Raw, class Convert>
void append_samples(std::span<const Raw> data, std::uint16_t channels, const SampleBuffer& samples,
                    const LevelCell& level, const PauseFlag& paused, Convert convert) {
  if (paused->load(std::memory_order_relaxed)) {
    set_level(level, 0.0f);
    return;
  }
  const std::size_t frame_length = channels == 0 ? 1 : channels;
  std::size_t frame_count = 0;
  float sum_of_squares = 0.0f;
  float peak = 0.0f;
  {
    auto guard = samples->lock();
    if (!guard) return;
    std::vector<float>& buffer = (*guard)->frames;
    // Grow geometrically: reserving just what this buffer needs would copy
    // everything pending on every callback.
    const std::size_t needed = buffer.size() + (data.size() + frame_length - 1) / frame_length;
    if (needed > buffer.capacity()) buffer.reserve(std::max(needed, 2 * buffer.capacity()));
    for (std::size_t start = 0; start < data.size(); start += frame_length) {
      const std::size_t length = std::min(frame_length, data.size() - start);
      float sum = 0.0f;
      for (std::size_t i = 0; i < length; ++i) sum += convert(data[start + i]);
      const float mono = clamp_unit(sum / static_cast<float>(length));
      buffer.push_back(mono);
      ++frame_count;
      sum_of_squares += mono * mono;
      peak = std::max(peak, std::fabs(mono));
    }
  }
  if (frame_count == 0) return;
  const float target = std::clamp(
      std::max(std::sqrt(sum_of_squares / static_cast<float>(frame_count)) * kRmsGain, peak * kPeakGain), 0.0f, 1.0f);
  auto guard = level->lock();
  if (!guard) return;
  float& current = **guard;
  current = target > current ? target * kAttackNew + current * kAttackOld : target * kReleaseNew + current * kReleaseOld;
}

}  // namespace

void append_f32_samples(std::span<const float> data, std::uint16_t channels, const SampleBuffer& samples,
                        const LevelCell& level, const PauseFlag& paused) {
  append_samples(data, channels, samples, level, paused, [](float value) { return value; });
}

void append_i16_samples(std::span<const std::int16_t> data, std::uint16_t channels, const SampleBuffer& samples,
                        const LevelCell& level, const PauseFlag& paused) {
  append_samples(data, channels, samples, level, paused,
                 [](std::int16_t value) { return static_cast<float>(value) / 32767.0f; });
}

void append_u16_samples(std::span<const std::uint16_t> data, std::uint16_t channels, const SampleBuffer& samples,
                        const LevelCell& level, const PauseFlag& paused) {
  append_samples(data, channels, samples, level, paused,
                 [](std::uint16_t value) { return (static_cast<float>(value) - 32768.0f) * (1.0f / 32768.0f); });
}

}  // namespace dorvel
