#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace dorvel {

// 16-bit PCM, little-endian, of each sample as the WAV file holds it: clamped
// to [-1, 1], scaled by 32767 and rounded half away from zero. `out` holds
// 2 x samples.size() bytes.
void pcm16_le_block(std::span<const float> samples, unsigned char* out);
// "{private temporary folder}/quillet-{pid}-{millis}.wav" (see
// private_temp_dir, which this creates when missing); the file itself is not
// created.
std::expected<std::filesystem::path, std::string> temp_wav_path();
// 16 kHz mono 16-bit PCM, into a new file of mode 0600 (an existing file or
// a symbolic link at `path` is an error). A file that could not be written
// whole is removed.
std::expected<void, std::string> write_mono_wav(const std::filesystem::path& path, std::span<const float> samples);

}  // namespace dorvel
