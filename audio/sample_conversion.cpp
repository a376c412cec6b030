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
  const std::size_t frame_count = (data.size() + frame_length - 1) / frame_length;
  float sum_of_squares = 0.0f;
  float peak = 0.0f;
  {
    auto guard = samples->lock();
    if (!guard) return;
    std::vector<float>& buffer = (*guard)->frames;
    // Grow geometrically: reserving just what this buffer needs would copy
    // everything pending on every callback.
    const std::size_t start_size = buffer.size();
    const std::size_t needed = start_size + frame_count;
    if (needed > buffer.capacity()) buffer.reserve(std::max(needed, 2 * buffer.capacity()));
    buffer.resize(needed);
    float* out = buffer.data() + start_size;
    const std::size_t whole = data.size() / frame_length;
    // The audio callback runs this every 10 ms: the usual stereo case has a
    // loop of its own that the compiler can keep in registers.
    if (frame_length == 2) {
      for (std::size_t f = 0; f < whole; ++f) out[f] = clamp_unit((convert(data[2 * f]) + convert(data[2 * f + 1])) * 0.5f);
    } else {
      for (std::size_t f = 0; f < whole; ++f) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < frame_length; ++i) sum += convert(data[f * frame_length + i]);
        out[f] = clamp_unit(sum / static_cast<float>(frame_length));
      }
    }
    if (whole < frame_count) {  // a last frame cut short: the mean of what it has
      const std::size_t begin = whole * frame_length;
      float sum = 0.0f;
      for (std::size_t i = begin; i < data.size(); ++i) sum += convert(data[i]);
      out[whole] = clamp_unit(sum / static_cast<float>(data.size() - begin));
    }
    // The level over four running sums, so that the additions do not wait
    // for each other.
    float squares[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float peaks[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::size_t f = 0;
    for (; f + 4 <= frame_count; f += 4) {
      for (std::size_t k = 0; k < 4; ++k) {
        squares[k] += out[f + k] * out[f + k];
        peaks[k] = std::max(peaks[k], std::fabs(out[f + k]));
      }
    }
    for (; f < frame_count; ++f) {
      squares[0] += out[f] * out[f];
      peaks[0] = std::max(peaks[0], std::fabs(out[f]));
    }
    sum_of_squares = (squares[0] + squares[1]) + (squares[2] + squares[3]);
    peak = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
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
