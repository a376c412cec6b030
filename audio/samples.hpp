#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "audio/recording_cells.hpp"

namespace dorvel {

// Speech statistics of a recording or one window of it.
struct AudioStats {
  std::size_t speech_windows = 0;  // 80 ms blocks whose RMS is at least 0.007
  float rms = 0;
  float peak = 0;
  float window_rms = 0;  // RMS of the loudest 80 ms sliding window
  float active = 0;      // fraction of samples with |x| >= 0.008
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
// "{private temporary folder}/quillet-{pid}-{millis}.wav" (see
// private_temp_dir, which this creates when missing); the file itself is not
// created.
std::expected<std::filesystem::path, std::string> temp_wav_path();
// 16 kHz mono 16-bit PCM, into a new file of mode 0600 (an existing file or
// a symbolic link at `path` is an error). A file that could not be written
// whole is removed.
std::expected<void, std::string> write_mono_wav(const std::filesystem::path& path, std::span<const float> samples);

}  // namespace dorvel
