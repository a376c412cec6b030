#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel {

// A WAV file's audio mixed down to one channel.
struct MonoAudio {
  std::vector<float> samples;  // each in [-1, 1]
  std::uint32_t sample_rate = 0;
  std::uint16_t source_channels = 0;
};

// Sample rates a file may have: slower is not audio anyone records, faster
// is beyond any sound card, and either end would make the 16 kHz resampling
// produce or take absurd amounts of data.
inline constexpr std::uint32_t kMinWavSampleRate = 1000;
inline constexpr std::uint32_t kMaxWavSampleRate = 384000;
// Ten minutes of 48 kHz stereo float audio fit; a file larger than this is
// refused before it is read.
inline constexpr std::size_t kMaxWavFileBytes = 256 * 1024 * 1024;

// 16-bit integer or 32-bit float PCM at 1 to 384 kHz and any channel count
// (also in the extensible format), at most ten minutes long. Each frame
// becomes the mean of its channels. Every bound is checked before the
// samples are converted.
std::expected<MonoAudio, std::string> decode_wav_to_mono(std::string_view bytes, const std::filesystem::path& path);
std::expected<MonoAudio, std::string> read_wav_to_mono(const std::filesystem::path& path);

}  // namespace dorvel
