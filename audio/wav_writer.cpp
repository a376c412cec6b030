#include "audio/wav_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/private_files.hpp"
#include "core/system.hpp"
#include "core/try.hpp"

namespace dorvel {

std::expected<std::filesystem::path, std::string> temp_wav_path() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    return std::unexpected(std::string("System clock error: the system clock is set before 1970"));
  }
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // Recordings are the user's speech: never in the shared folder itself.
  DORVEL_TRY_LET(auto directory, private_temp_dir());
  return directory / fmt::format("quillet-{}-{}.wav", ::getpid(), millis);
}

namespace {

void put_u16(unsigned char* out, std::uint16_t value) {
  out[0] = static_cast<unsigned char>(value & 0xFF);
  out[1] = static_cast<unsigned char>(value >> 8);
}

void put_u32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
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

// One sample as the WAV holds it, rounded half away from zero without a
// branch: the value is within +-32767, where the fraction v - trunc(v) is
// exact. The clamp is written so that NaN becomes -1 rather than undefined.
std::int16_t to_pcm16(float sample) {
  const float v = std::min(1.0f, std::max(-1.0f, sample)) * 32767.0f;
  const int whole = static_cast<int>(v);
  const float fraction = v - static_cast<float>(whole);
  return static_cast<std::int16_t>(whole + static_cast<int>(fraction >= 0.5f) - static_cast<int>(fraction <= -0.5f));
}

// The WAV writer's buffer: large enough that a long recording needs few
// system calls.
constexpr std::size_t kWavBufferBytes = 64 * 1024;

}  // namespace

void pcm16_le_block(std::span<const float> samples, unsigned char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight samples at a time, to_pcm16 in vector form (compilers keep the
  // scalar loop scalar: its compares might trap). The comparison masks are
  // -1 where true. x86 is little-endian, so the packed values are already
  // the file's bytes.
  const __m128 minus_one = _mm_set1_ps(-1.0f), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
  const __m128 half = _mm_set1_ps(0.5f), minus_half = _mm_set1_ps(-0.5f);
  auto four = [&](const float* in) {
    const __m128 v = _mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(in), minus_one), one), scale);
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, half));
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(fraction, minus_half));
    return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
  };
  for (; i + 8 <= samples.size(); i += 8) {
    const __m128i packed = _mm_packs_epi32(four(samples.data() + i), four(samples.data() + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), packed);
  }
#endif
  for (; i < samples.size(); ++i) put_u16(out + 2 * i, static_cast<std::uint16_t>(to_pcm16(samples[i])));
}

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

  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kWavBufferBytes);
  std::memcpy(buffer.get(), header, sizeof header);
  std::size_t used = sizeof header;
  // Samples are converted in blocks straight into the write buffer.
  std::size_t next = 0;
  while (next < samples.size()) {
    const std::size_t count = std::min((kWavBufferBytes - used) / 2, samples.size() - next);
    pcm16_le_block(samples.subspan(next, count), buffer.get() + used);
    used += 2 * count;
    next += count;
    if (kWavBufferBytes - used < 2) {
      if (!write_all(fd, buffer.get(), used)) {
        return std::unexpected(fmt::format("Failed to write WAV sample: {}", os_error_text(errno)));
      }
      used = 0;
    }
  }
  if (used > 0 && !write_all(fd, buffer.get(), used)) {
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
