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

// 16-bit integer or 32-bit float PCM at any rate and channel count (also in
// the extensible format). Each frame becomes the mean of its channels.
std::expected<MonoAudio, std::string> decode_wav_to_mono(std::string_view bytes, const std::filesystem::path& path);
std::expected<MonoAudio, std::string> read_wav_to_mono(const std::filesystem::path& path);

}  // namespace dorvel
