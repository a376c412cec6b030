#pragma once

#include <cstdint>
#include <span>

#include "audio/recording_cells.hpp"

namespace dorvel {

// The audio callback's conversion of one interleaved device buffer into the
// mono recording buffer, with the level meter's update.
void append_f32_samples(std::span<const float> data, std::uint16_t channels, const SampleBuffer& samples,
                        const LevelCell& level, const PauseFlag& paused);
void append_i16_samples(std::span<const std::int16_t> data, std::uint16_t channels, const SampleBuffer& samples,
                        const LevelCell& level, const PauseFlag& paused);
void append_u16_samples(std::span<const std::uint16_t> data, std::uint16_t channels, const SampleBuffer& samples,
                        const LevelCell& level, const PauseFlag& paused);

}  // namespace dorvel
