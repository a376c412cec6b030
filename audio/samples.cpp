#include "audio/samples.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/private_files.hpp"
#include "core/process.hpp"
#include "core/try.hpp"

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

AudioStats audio_stats(std::span<const float> samples, std::uint32_t sample_rate) {
  if (samples.empty()) return {};
  SpeechStatsAccumulator accumulator(sample_rate);
  accumulator.add(samples);
  return accumulator.result();
}

SpeechStatsAccumulator::SpeechStatsAccumulator(std::uint32_t sample_rate)
    : window_(std::max<std::size_t>(static_cast<std::size_t>(static_cast<std::uint64_t>(sample_rate) * 80 / 1000), 1)),
      inverse_window_(1.0 / static_cast<double>(window_)) {}

SpeechStatsAccumulator::Block SpeechStatsAccumulator::measure_block(std::size_t length, double sum) const {
  // A block starts at the ring's first slot: its samples are the first
  // `length` of the ring, and its mean is known only now.
  Block block;
  const double mean = sum / static_cast<double>(length);
  for (std::size_t i = 0; i < length; ++i) {
    const double value = ring_[i];
    const double distance = value - mean;
    block.energy += distance * distance;
    block.squares += value * value;
    const float magnitude = static_cast<float>(std::fabs(distance));
    block.peak = std::max(block.peak, magnitude);
    block.active += magnitude >= kActiveThreshold ? 1 : 0;
  }
  return block;
}

void SpeechStatsAccumulator::add(std::span<const float> samples) {
  // Everything advances sample by sample in sample order, and a block is
  // measured when its last sample arrives, so where the pieces were cut
  // changes nothing. A window's energy about its mean is its sum of squares
  // less its sum squared over its length; the loudest is compared before
  // the square root, which is monotonic: one square root at the end.
  std::size_t done = 0;
  while (done < samples.size()) {
    // Up to the end of the current block, where the ring turns over.
    const std::size_t run = std::min(samples.size() - done, window_ - position_);
    const float* in = samples.data() + done;
    double sum = sliding_sum_, squares = sliding_squares_, block = block_sum_, loudest = loudest_;
    if (ring_full_) {
      // The sample a window back leaves where each new one goes.
      float* ring = ring_.data() + position_;
      for (std::size_t j = 0; j < run; ++j) {
        const float x = clamp_unit(in[j]);
        const double value = x;
        const double leaving = ring[j];
        sum += value - leaving;
        squares += value * value - leaving * leaving;
        block += value;
        ring[j] = x;
        loudest = std::max(loudest, squares - sum * sum * inverse_window_);
      }
    } else {
      // The ring grows with the input, so a short recording at an odd rate
      // never allocates a whole window.
      for (std::size_t j = 0; j < run; ++j) {
        const float x = clamp_unit(in[j]);
        const double value = x;
        sum += value;
        squares += value * value;
        block += value;
        ring_.push_back(x);
      }
    }
    sliding_sum_ = sum;
    sliding_squares_ = squares;
    block_sum_ = block;
    loudest_ = loudest;
    position_ += run;
    count_ += run;
    done += run;
    if (position_ < window_) continue;

    const Block finished = measure_block(window_, block_sum_);
    energy_ += finished.energy;
    peak_ = std::max(peak_, finished.peak);
    active_ += finished.active;
    if (std::sqrt(finished.energy / static_cast<double>(window_)) >= kSpeechBlockRms) ++speech_windows_;
    // The window now is exactly this block: its sums start again from the
    // block's own, so what the running updates round away never adds up.
    sliding_sum_ = block_sum_;
    sliding_squares_ = finished.squares;
    if (!ring_full_) {
      ring_full_ = true;
      loudest_ = sliding_squares_ - sliding_sum_ * sliding_sum_ * inverse_window_;
    }
    block_sum_ = 0.0;
    position_ = 0;
  }
}

AudioStats SpeechStatsAccumulator::result() const {
  AudioStats stats;
  if (count_ == 0) return stats;
  double energy = energy_;
  float peak = peak_;
  std::uint64_t active = active_;
  std::size_t speech_windows = speech_windows_;
  // The unfinished block; shorter than one window, it is the whole input,
  // and so is the window.
  Block last;
  if (position_ > 0) {
    last = measure_block(position_, block_sum_);
    energy += last.energy;
    peak = std::max(peak, last.peak);
    active += last.active;
    if (std::sqrt(last.energy / static_cast<double>(position_)) >= kSpeechBlockRms) ++speech_windows;
  }
  const double n = static_cast<double>(count_);
  stats.speech_windows = speech_windows;
  // Rounding must not take the energy of a constant signal below zero.
  stats.window_rms = static_cast<float>(ring_full_ ? std::sqrt(std::max(loudest_, 0.0) * inverse_window_)
                                                   : std::sqrt(last.energy / n));
  stats.rms = static_cast<float>(std::sqrt(energy / n));
  stats.peak = peak;
  stats.active = static_cast<float>(static_cast<double>(active) / n);
  return stats;
}

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate) {
  LinearResampler resampler(from_rate);
  resampler.add(samples);
  return std::move(resampler).finish();
}

namespace {

// Room kept free in the output beyond what an add needs: more than the
// outputs a finish can still append (at most 16000 / rate + 2), plus about
// two seconds of audio, so the last catch-up of a recording and its finish do
// not reallocate (and briefly double) the whole result at the stop.
constexpr std::size_t kResampleHeadroom = 32768;
constexpr std::int64_t kResampleBlock = 1024;

// The sample index below output position `pos`. Positions are never
// negative, so truncation is the floor (and, unlike std::floor without
// SSE4.1, one instruction).
std::int64_t index_below(double pos) { return static_cast<std::int64_t>(pos); }

}  // namespace

LinearResampler::LinearResampler(std::uint32_t from_rate)
    : from_rate_(from_rate),
      // A rate of 0 cannot be resampled from; keeping the samples is better
      // than dividing by zero.
      copies_(from_rate == kTargetRate || from_rate == 0),
      step_(static_cast<double>(from_rate) / static_cast<double>(kTargetRate)) {}

void LinearResampler::keep_headroom(std::size_t coming) {
  const std::size_t wanted = out_.size() + coming + kResampleHeadroom;
  if (wanted > out_.capacity()) out_.reserve(std::max(wanted, 2 * out_.capacity()));
}

void LinearResampler::add(std::span<const float> samples) {
  if (samples.empty()) return;
  const auto start = static_cast<std::int64_t>(count_);
  count_ += samples.size();
  if (copies_) {
    keep_headroom(samples.size());
    out_.insert(out_.end(), samples.begin(), samples.end());
    last_ = samples.back();
    return;
  }
  // Output i needs the samples at index_below(step x i) and the one after it;
  // produce every output whose pair has arrived. Those still waiting need at
  // most the last sample of earlier pieces, which `last_` holds. Indices are
  // signed: a signed integer converts to and from double in one instruction.
  const auto available = static_cast<std::int64_t>(count_);
  auto base_of = [&](std::int64_t i) { return index_below(step_ * static_cast<double>(i)); };
  const auto first = static_cast<std::int64_t>(taken_ + out_.size());
  std::int64_t end = std::max(static_cast<std::int64_t>(static_cast<double>(available - 1) / step_), first);
  while (end > first && base_of(end - 1) + 1 >= available) --end;
  while (base_of(end) + 1 < available) ++end;
  keep_headroom(static_cast<std::size_t>(end - first));

  const float* in = samples.data();
  std::int64_t i = first;
  for (; i < end && base_of(i) < start; ++i) {
    // The pair straddles the pieces: the earlier sample is the last of the
    // previous piece.
    const double pos = step_ * static_cast<double>(i);
    const float frac = static_cast<float>(pos - static_cast<double>(index_below(pos)));
    out_.push_back(last_ + (in[0] - last_) * frac);
  }
  // The rest in blocks through a small buffer, appended to the reserved
  // output with one copy each: no zero-filling of the result first, no
  // capacity check per output.
  float block[kResampleBlock];
  while (i < end) {
    const std::int64_t count = std::min<std::int64_t>(kResampleBlock, end - i);
    for (std::int64_t k = 0; k < count; ++k) {
      const double pos = step_ * static_cast<double>(i + k);
      const std::int64_t base = index_below(pos);
      const float a = in[base - start];
      const float b = in[base - start + 1];
      block[k] = a + (b - a) * static_cast<float>(pos - static_cast<double>(base));
    }
    out_.insert(out_.end(), block, block + count);
    i += count;
  }
  last_ = samples.back();
}

std::vector<float> LinearResampler::take_ready() {
  // The newest output may lie past the final length, which only the end of
  // the input tells: it stays until then.
  const std::size_t ready = out_.size() > 1 ? out_.size() - 1 : 0;
  std::vector<float> taken(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(ready));
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(ready));
  taken_ += ready;
  return taken;
}

std::vector<float> LinearResampler::finish() && {
  if (copies_) return std::move(out_);
  if (count_ < 2) {
    std::vector<float> copy;
    if (count_ == 1) copy.push_back(last_);
    return copy;
  }
  const double scaled = std::round(static_cast<double>(count_) * static_cast<double>(kTargetRate) / from_rate_);
  const std::size_t length = std::max<std::size_t>(static_cast<std::size_t>(scaled), 1);
  // Outputs may have been produced past the final length while the input was
  // still growing (one at most, which take_ready holds back); those past the
  // end are dropped.
  if (taken_ + out_.size() > length) out_.resize(length - taken_);
  keep_headroom(length - taken_ - out_.size());
  // Past the end the last sample is repeated: both neighbours are the last.
  for (std::size_t i = taken_ + out_.size(); i < length; ++i) {
    const double pos = step_ * static_cast<double>(i);
    const float frac = static_cast<float>(pos - static_cast<double>(index_below(pos)));
    out_.push_back(last_ + (last_ - last_) * frac);
  }
  return std::move(out_);
}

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
