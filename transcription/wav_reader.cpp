/*
 * Decodes a WAV file held in memory into mono float samples from -1 to 1. The chunk list is walked
 * until both the format and the data are found, then the format and length are checked, and only
 * then are samples converted and the channels averaged. The path given to the decoder serves its
 * error messages alone; read_wav_to_mono does the reading, with a size limit.
 */
#include "transcription/wav_reader.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/bounded_file.hpp"
#include "transcription/limits.hpp"

namespace dorvel {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Reads a little-endian value: bytes 80 3E give 0x3E80, or 16000. The casts matter where char is
// signed, as 0x80 would otherwise extend into the high bits. The caller must have checked that
// both bytes exist.
std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(bytes, at)) | (static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16);
}

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
};

// Averages the channels of each frame. Both the channel count and the sample size must be above
// zero, as their product is a divisor. An incomplete last frame is dropped: 10 bytes of 16-bit
// stereo make two 4-byte frames, and 2 bytes are left unread.
template <class Convert>
std::vector<float> mix_down(std::string_view data, std::uint16_t channels, std::size_t bytes_per_sample, Convert convert) {
  const std::size_t frame_bytes = bytes_per_sample * channels;
  const std::size_t frames = data.size() / frame_bytes;
  std::vector<float> mono;
  mono.reserve(frames);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0f;
    for (std::size_t channel = 0; channel < channels; ++channel) {
      sum += convert(data.data() + frame * frame_bytes + channel * bytes_per_sample);
    }
    // Float files may hold values beyond full scale, and the 16-bit minimum, -32768 / 32767, falls
    // just below -1.
    mono.push_back(std::clamp(sum / static_cast<float>(channels), -1.0f, 1.0f));
  }
  return mono;
}

}  // namespace

std::expected<MonoAudio, std::string> decode_wav_to_mono(std::string_view bytes, const std::filesystem::path& path) {
  auto unsupported = [&](std::string_view why) {
    return std::unexpected(fmt::format("Unsupported audio file {}: {}", path.string(), why));
  };
  // The length is tested first because substr throws when its start lies past the end. The RIFF
  // size in bytes 4 to 7 is not consulted.
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return unsupported("not a RIFF/WAVE file");
  }

  std::optional<Format> format;
  std::optional<std::string_view> data;
  std::size_t at = 12;
  // Chunks may come in either order and unknown ones are skipped. The bound guarantees a whole
  // 8-byte chunk header, so the subtraction from the file size below cannot go negative. If fmt
  // occurs twice before the data is found, the later one counts.
  while (at + 8 <= bytes.size() && !(format && data)) {
    std::string_view id = bytes.substr(at, 4);
    std::size_t size = u32_at(bytes, at + 4);
    std::size_t body = at + 8;
    // Writers that stream (or were cut off) leave the size too large: the
    // data runs to the end of the file then.
    std::size_t available = std::min(size, bytes.size() - body);
    if (id == "fmt ") {
      if (available < 16) return unsupported("its fmt chunk is too short");
      // Bytes 8 to 13, the byte rate and block alignment, are skipped; the frame size is worked
      // out from the bits and channels instead.
      Format f{u16_at(bytes, body), u16_at(bytes, body + 2), u32_at(bytes, body + 4), u16_at(bytes, body + 14)};
      if (f.tag == kFormatExtensible) {
        if (available < 26) return unsupported("its extensible fmt chunk is too short");
        f.tag = u16_at(bytes, body + 24);  // the first two bytes of the sub-format GUID
      }
      format = f;
    } else if (id == "data") {
      data = bytes.substr(body, available);
    }
    // Steps by the declared size, not the available one: a body at 100 with size 5 leads to 106,
    // and an overlong size leads past the end, which stops the loop.
    at = body + size + (size % 2);  // chunks are padded to an even size
    if (at < body) break;           // a size that wraps around
  }
  if (!format) return unsupported("it has no fmt chunk");
  if (!data) return unsupported("it has no data chunk");

  const Format& f = *format;
  if (f.channels == 0) return unsupported("it declares no channels");
  if (f.sample_rate < kMinWavSampleRate || f.sample_rate > kMaxWavSampleRate) {
    return unsupported(fmt::format("its sample rate of {} Hz is outside {} to {} Hz", f.sample_rate, kMinWavSampleRate,
                                   kMaxWavSampleRate));
  }
  // Fewer than 8 bits give 0, which would be a zero divisor below. Such a file skips the length
  // check and is refused by the format check further down.
  const std::size_t bytes_per_sample = f.bits / 8;
  if (bytes_per_sample > 0) {
    // Counted from the data size before any sample buffer is allocated: 192000 bytes of 16-bit
    // stereo at 48000 Hz are 48000 frames, or one second.
    const std::uint64_t frames = data->size() / (bytes_per_sample * f.channels);
    const std::uint64_t longest = static_cast<std::uint64_t>(f.sample_rate) *
                                  std::chrono::duration_cast<std::chrono::seconds>(kTranscriptionDeadline).count();
    if (frames > longest) {
      return std::unexpected(fmt::format("Audio file {} is {} seconds long; a dictation may be at most {} minutes",
                                         path.string(), frames / f.sample_rate,
                                         std::chrono::duration_cast<std::chrono::minutes>(kTranscriptionDeadline).count()));
    }
  }

  MonoAudio audio;
  audio.sample_rate = f.sample_rate;
  audio.source_channels = f.channels;
  if (f.tag == kFormatPcm && f.bits == 16) {
    audio.samples = mix_down(*data, f.channels, 2, [](const char* p) {
      std::int16_t value;
      std::memcpy(&value, p, 2);  // little-endian like the file, on x86-64
      // Dividing by 32767 maps the largest positive sample to exactly 1.
      return static_cast<float>(value) / 32767.0f;
    });
  } else if (f.tag == kFormatFloat && f.bits == 32) {
    audio.samples = mix_down(*data, f.channels, 4, [](const char* p) {
      float value;
      std::memcpy(&value, p, 4);
      // NaN and infinity are no sound; kept, they would poison every
      // statistic and turn into undefined conversions when written.
      return std::isfinite(value) ? value : 0.0f;
    });
  } else {
    // The tag was already replaced for an extensible file, so the message names the real sample
    // format, such as 24-bit integer PCM.
    std::string kind = f.tag == kFormatPcm     ? fmt::format("{}-bit integer PCM", f.bits)
                       : f.tag == kFormatFloat ? fmt::format("{}-bit float PCM", f.bits)
                                               : fmt::format("format code {}", f.tag);
    return unsupported(fmt::format("{} (only 16-bit integer and 32-bit float PCM are supported)", kind));
  }
  return audio;
}

std::expected<MonoAudio, std::string> read_wav_to_mono(const std::filesystem::path& path) {
  auto bytes = read_bounded_regular_file(path, kMaxWavFileBytes);
  if (!bytes) return std::unexpected(fmt::format("Failed to read audio file {}: {}", path.string(), bytes.error()));
  return decode_wav_to_mono(*bytes, path);
}

}  // namespace dorvel
