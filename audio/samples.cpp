#include "audio/samples.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/private_files.hpp"
#include "core/process.hpp"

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

constexpr float kSpeechBlockRms = 0.007f;
constexpr float kActiveThreshold = 0.008f;
constexpr std::uint32_t kTargetRate = 16000;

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
    std::vector<float>& buffer = **guard;
    // Grow geometrically: reserving just what this buffer needs would copy
    // the whole recording on every callback, quadratic over a dictation.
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

AudioStats audio_stats(std::span<const float> samples, std::uint32_t sample_rate) {
  AudioStats stats;
  const std::size_t n = samples.size();
  if (n == 0) return stats;

  const std::size_t window =
      std::max<std::size_t>(static_cast<std::size_t>(static_cast<std::uint64_t>(sample_rate) * 80 / 1000), 1);
  const std::size_t w = std::min(window, n);
  const float w_f = static_cast<float>(w);

  // One pass, so the independent running sums (whole buffer, current block,
  // sliding window) advance side by side; each is still accumulated in
  // sample order, which the thresholds are defined by.
  float total = 0.0f;
  float block = 0.0f;
  std::size_t block_length = 0;
  std::size_t active_count = 0;
  float sliding = 0.0f;
  // Division by w and the square root are monotonic, so the loudest window
  // is the one with the largest running sum: one square root at the end
  // instead of one per sample.
  float loudest = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = clamp_unit(samples[i]);
    const float square = x * x;
    total += square;
    stats.peak = std::max(stats.peak, std::fabs(x));
    active_count += std::fabs(x) >= kActiveThreshold ? 1 : 0;

    block += square;
    if (++block_length == w) {
      if (std::sqrt(block / w_f) >= kSpeechBlockRms) ++stats.speech_windows;
      block = 0.0f;
      block_length = 0;
    }

    if (i < w) {
      sliding += square;
      if (i + 1 == w) loudest = sliding;
    } else {
      const float leaving = clamp_unit(samples[i - w]);
      sliding = sliding + square - leaving * leaving;
      loudest = std::max(loudest, sliding);
    }
  }
  if (block_length > 0 && std::sqrt(block / static_cast<float>(block_length)) >= kSpeechBlockRms) {
    ++stats.speech_windows;
  }
  stats.window_rms = std::sqrt(loudest / w_f);
  stats.rms = std::sqrt(total / static_cast<float>(n));
  stats.active = static_cast<float>(active_count) / static_cast<float>(n);
  return stats;
}

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate) {
  const std::size_t n = samples.size();
  // A rate of 0 cannot be resampled from; keeping the samples is better than
  // dividing by zero.
  if (n < 2 || from_rate == kTargetRate || from_rate == 0) return {samples.begin(), samples.end()};
  const double scaled = std::round(static_cast<double>(n) * static_cast<double>(kTargetRate) / from_rate);
  const std::size_t m = std::max<std::size_t>(static_cast<std::size_t>(scaled), 1);
  const double step = static_cast<double>(from_rate) / static_cast<double>(kTargetRate);
  std::vector<float> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double pos = step * static_cast<double>(i);
    // pos is never negative, so truncation is the floor (and, unlike
    // std::floor without SSE4.1, compiles to one instruction).
    const std::size_t index = static_cast<std::size_t>(static_cast<std::int64_t>(pos));
    const double base = static_cast<double>(index);
    const float a = samples[std::min(index, n - 1)];
    const float b = samples[std::min(index + 1, n - 1)];
    const float frac = static_cast<float>(pos - base);
    out[i] = a + (b - a) * frac;
  }
  return out;
}

std::expected<std::filesystem::path, std::string> temp_wav_path() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    return std::unexpected(std::string("System clock error: the system clock is set before 1970"));
  }
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // Recordings are the user's speech: never in the shared folder itself.
  auto directory = private_temp_dir();
  if (!directory) return std::unexpected(directory.error());
  return *directory / fmt::format("quillet-{}-{}.wav", ::getpid(), millis);
}

namespace {

void put_u16(unsigned char* out, std::uint16_t value) {
  out[0] = static_cast<unsigned char>(value & 0xFF);
  out[1] = static_cast<unsigned char>(value >> 8);
}

void put_u32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// Rounds half away from zero. The value is within +-32767, where the
// fraction v - trunc(v) is exact, so this matches std::round without its
// library call.
std::int16_t to_pcm16(float sample) {
  const float v = clamp_unit(sample) * 32767.0f;
  int whole = static_cast<int>(v);
  const float fraction = v - static_cast<float>(whole);
  if (fraction >= 0.5f) {
    ++whole;
  } else if (fraction <= -0.5f) {
    --whole;
  }
  return static_cast<std::int16_t>(std::clamp(whole, -32768, 32767));
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool pwrite_all(int fd, const unsigned char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t done = ::pwrite(fd, data, size, offset);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
    offset += done;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> write_mono_wav(const std::filesystem::path& path, std::span<const float> samples) {
  auto created = create_private_file(path);
  if (!created) return std::unexpected(fmt::format("Failed to create WAV: {}", created.error()));
  const int fd = *created;
  // A file that could not be written whole (a full disk) is worth nothing
  // and would only keep the disk full: it goes on every failure path.
  struct Cleanup {
    int fd;
    const std::filesystem::path& path;
    bool keep = false;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{fd, path};

  unsigned char header[44] = {};
  std::memcpy(header, "RIFF", 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put_u32(header + 16, 16);
  put_u16(header + 20, 1);
  put_u16(header + 22, 1);
  put_u32(header + 24, 16000);
  put_u32(header + 28, 32000);
  put_u16(header + 32, 2);
  put_u16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);

  // The sizes live in 32-bit header fields.
  constexpr std::uint64_t kMaxSamples = (std::numeric_limits<std::uint32_t>::max() - 36) / 2;
  if (samples.size() > kMaxSamples) {
    return std::unexpected(std::string("Failed to write WAV sample: the recording is too long for a WAV file"));
  }

  unsigned char buffer[8192];
  std::size_t used = 0;
  std::memcpy(buffer, header, sizeof header);
  used = sizeof header;
  for (float sample : samples) {
    put_u16(buffer + used, static_cast<std::uint16_t>(to_pcm16(sample)));
    used += 2;
    if (used == sizeof buffer) {
      if (!write_all(fd, buffer, used)) return std::unexpected(fmt::format("Failed to write WAV sample: {}", os_error_text(errno)));
      used = 0;
    }
  }
  if (used > 0 && !write_all(fd, buffer, used)) {
    return std::unexpected(fmt::format("Failed to finalize WAV: {}", os_error_text(errno)));
  }
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  unsigned char size_field[4];
  put_u32(size_field, 36 + data_bytes);
  if (!pwrite_all(fd, size_field, 4, 4)) return std::unexpected(fmt::format("Failed to finalize WAV: {}", os_error_text(errno)));
  put_u32(size_field, data_bytes);
  if (!pwrite_all(fd, size_field, 4, 40)) return std::unexpected(fmt::format("Failed to finalize WAV: {}", os_error_text(errno)));
  // Some file systems report a failed write-back only here.
  if (::close(std::exchange(cleanup.fd, -1)) != 0) {
    return std::unexpected(fmt::format("Failed to finalize WAV: {}", os_error_text(errno)));
  }
  cleanup.keep = true;
  return {};
}

}  // namespace dorvel
