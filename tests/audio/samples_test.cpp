#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "audio/samples.hpp"
#include "core/private_files.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

// One capture's shared state, made afresh for each case because the level carries over from buffer
// to buffer. Both readers dereference the lock result unchecked, so they are for cells that are
// not poisoned.
struct Cells {
  SampleBuffer samples = std::make_shared<PoisonMutex<PendingFrames>>();
  LevelCell level = std::make_shared<PoisonMutex<float>>(0.0f);
  PauseFlag paused = std::make_shared<std::atomic<bool>>(false);
  std::vector<float> recorded() { return (*samples->lock())->frames; }
  float current_level() { return **level->lock(); }
};

TEST(AppendSamples, DownmixesConvertsAndClampsEachFormat) {
  {
    Cells c;
    std::vector<float> stereo = {0.5f, -0.5f, 1.0f, 1.0f, 0.25f};  // the last frame is short
    append_f32_samples(stereo, 2, c.samples, c.level, c.paused);
    EXPECT_EQ(c.recorded(), (std::vector<float>{0.0f, 1.0f, 0.25f}));
  }
  {
    // Three channels, the last frame short; a second buffer goes after the first.
    Cells c;
    std::vector<float> three = {0.25f, 0.5f, 0.75f, 0.5f, 1.0f};
    append_f32_samples(three, 3, c.samples, c.level, c.paused);
    append_f32_samples(three, 3, c.samples, c.level, c.paused);
    EXPECT_EQ(c.recorded(), (std::vector<float>{0.5f, 0.75f, 0.5f, 0.75f}));
  }
  {
    Cells c;
    std::vector<std::int16_t> mono = {-32768, 32767, 0};
    append_i16_samples(mono, 0, c.samples, c.level, c.paused);  // 0 channels counts as mono
    EXPECT_EQ(c.recorded(), (std::vector<float>{-1.0f, 1.0f, 0.0f}));
  }
  {
    Cells c;
    std::vector<std::uint16_t> mono = {0, 32768, 65535};
    append_u16_samples(mono, 1, c.samples, c.level, c.paused);
    auto got = c.recorded();
    EXPECT_EQ(got[0], -1.0f);
    EXPECT_EQ(got[1], 0.0f);
    EXPECT_FLOAT_EQ(got[2], 0.999969482f);
  }
}

TEST(AppendSamples, LevelAttacksFastReleasesSlowlyAndPauseSilencesIt) {
  Cells c;
  // A constant signal has an RMS equal to its value, and 0.0625 is a power of two, so the sums
  // carry no rounding. The target 0.46875 is 7.5 times that RMS.
  std::vector<float> loud(480, 0.0625f);
  append_f32_samples(loud, 1, c.samples, c.level, c.paused);
  EXPECT_FLOAT_EQ(c.current_level(), 0.3515625f);  // target 0.46875 x 0.75
  std::vector<float> silence(480, 0.0f);
  append_f32_samples(silence, 1, c.samples, c.level, c.paused);
  EXPECT_FLOAT_EQ(c.current_level(), 0.3515625f * 0.72f);
  append_f32_samples({}, 1, c.samples, c.level, c.paused);  // an empty buffer leaves the level alone
  EXPECT_FLOAT_EQ(c.current_level(), 0.3515625f * 0.72f);

  c.paused->store(true);
  append_f32_samples(loud, 1, c.samples, c.level, c.paused);
  EXPECT_EQ(c.current_level(), 0.0f);
  // 960 is the loud 480 plus the silent 480; silence is recorded like any other sound.
  EXPECT_EQ(c.recorded().size(), 960u);  // nothing appended while paused
}

TEST(AppendSamples, APoisonedBufferDropsTheBufferAndKeepsTheLevel) {
  Cells c;
  **c.level->lock() = 0.5f;
  // The level starts at 0.5 so that either an update from the loud buffer or a reset to zero would
  // show. The append has to return normally although the samples cannot be locked.
  c.samples->poison_for_test();
  std::vector<float> loud(10, 1.0f);
  append_f32_samples(loud, 1, c.samples, c.level, c.paused);
  EXPECT_EQ(c.current_level(), 0.5f);
}

TEST(AudioStats, WindowsScaleWithTheRateAndShortInputUsesOneWindow) {
  struct Case {
    std::uint32_t rate;
    std::size_t window;
  };
  for (auto [rate, window] : {Case{16000, 1280}, Case{44100, 3528}, Case{48000, 3840}}) {
    // Exactly three windows of a loud tone and one silent one: three speech blocks.
    std::vector<float> samples(window * 4, 0.0f);
    for (std::size_t i = 0; i < window * 3; ++i) samples[i] = (i % 2 == 0) ? 0.1f : -0.1f;
    auto stats = audio_stats(samples, rate);
    EXPECT_EQ(stats.speech_windows, 3u) << rate;
    EXPECT_NEAR(stats.window_rms, 0.1f, 1e-5f) << rate;  // the running sum drifts by rounding
    EXPECT_FLOAT_EQ(stats.active, 0.75f) << rate;
    EXPECT_FLOAT_EQ(stats.peak, 0.1f) << rate;
  }
  // Clamped to 1.0, then measured about the mean, 1/3: distances 1/6, -5/6
  // and 2/3.
  std::vector<float> short_input = {0.5f, -0.5f, 2.0f};
  auto stats = audio_stats(short_input, 16000);
  EXPECT_FLOAT_EQ(stats.window_rms, stats.rms);
  EXPECT_FLOAT_EQ(stats.rms, std::sqrt(42.0f / 108.0f));
  EXPECT_FLOAT_EQ(stats.peak, 5.0f / 6.0f);
  EXPECT_EQ(stats.speech_windows, 1u);
}

// A microphone's constant offset, or a device that delivers nothing else,
// is no speech, and speech on top of an offset measures as without it.
TEST(AudioStats, AnOffsetIsNoSpeechAndLeavesSpeechAsItWas) {
  constexpr std::uint32_t kRate = 48000;
  std::vector<float> tone(kRate);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * std::sin(2.0f * 3.14159265f * 220.0f * i / kRate);
  const AudioStats plain = audio_stats(tone, kRate);
  ASSERT_TRUE(plain.speech_windows > 3 && plain.rms > 0.1f);
  for (float offset : {0.5f, -0.3f, 0.01f, 1.0f}) {
    const AudioStats alone = audio_stats(std::vector<float>(kRate, offset), kRate);
    EXPECT_EQ(alone.speech_windows, 0u) << offset;
    EXPECT_EQ(alone.active, 0.0f) << offset;
    EXPECT_LT(std::max({alone.rms, alone.peak, alone.window_rms}), 1e-6f) << offset;
    if (std::fabs(offset) + 0.2f > 1.0f) continue;  // the tone would be clipped
    std::vector<float> shifted = tone;
    for (float& x : shifted) x += offset;
    const AudioStats with_offset = audio_stats(shifted, kRate);
    EXPECT_EQ(with_offset.speech_windows, plain.speech_windows) << offset;
    EXPECT_NEAR(with_offset.rms, plain.rms, 1e-6f) << offset;
    EXPECT_NEAR(with_offset.peak, plain.peak, 1e-6f) << offset;
    EXPECT_NEAR(with_offset.window_rms, plain.window_rms, 1e-5f) << offset;
    EXPECT_NEAR(with_offset.active, plain.active, 2.0f / kRate) << offset;
  }
}

TEST(ResampleLinear, CopiesOrInterpolatesToSixteenKilohertz) {
  // A single sample has no neighbour to interpolate with and is copied, whatever the rate.
  std::vector<float> one = {0.3f};
  EXPECT_EQ(resample_linear(one, 48000), one);
  std::vector<float> already = {0.1f, 0.2f, 0.3f};
  EXPECT_EQ(resample_linear(already, 16000), already);

  std::vector<float> ramp(4800);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 4800.0f;
  auto down = resample_linear(ramp, 48000);
  ASSERT_EQ(down.size(), 1600u);
  // At 48 kHz each output lies exactly three inputs further on, so no interpolation takes place
  // and exact equality is fair.
  for (std::size_t i = 0; i < down.size(); ++i) ASSERT_EQ(down[i], ramp[3 * i]) << i;

  std::vector<float> cd(441, 0.5f);
  EXPECT_EQ(resample_linear(cd, 44100).size(), 160u);

  // Upsampling interpolates and repeats the last sample past the end.
  std::vector<float> pair = {0.0f, 1.0f};
  // The step is 0.5, giving positions 0, 0.5, 1 and 1.5; the last has no right-hand neighbour, so
  // the final sample stands in for it.
  EXPECT_EQ(resample_linear(pair, 8000), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
}

// The statistics straight from their definition, in long double, one
// quantity at a time: every sample clamped; each block cut separately and
// measured about its own mean; each sliding window's energy about its own
// mean from sums over the whole input up to each of its ends.
AudioStats defined_stats(std::span<const float> raw, std::uint32_t rate) {
  std::vector<long double> x;
  for (float v : raw) x.push_back(std::clamp(v, -1.0f, 1.0f));
  const std::size_t n = x.size();
  const std::size_t window = std::max<std::size_t>(static_cast<std::size_t>(std::uint64_t{rate} * 80 / 1000), 1);
  const std::size_t w = std::min(window, n);
  AudioStats stats;
  long double energy = 0, peak = 0;
  std::size_t active = 0;
  for (std::size_t start = 0; start < n; start += w) {
    const std::size_t length = std::min(w, n - start);
    long double sum = 0;
    for (std::size_t i = start; i < start + length; ++i) sum += x[i];
    const long double mean = sum / length;
    long double block = 0;
    for (std::size_t i = start; i < start + length; ++i) {
      block += (x[i] - mean) * (x[i] - mean);
      peak = std::max(peak, std::fabs(x[i] - mean));
      if (std::fabs(x[i] - mean) >= 0.008L) ++active;
    }
    energy += block;
    if (std::sqrt(block / length) >= 0.007L) ++stats.speech_windows;
  }
  std::vector<long double> sums(n + 1, 0), squares(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    sums[i + 1] = sums[i] + x[i];
    squares[i + 1] = squares[i] + x[i] * x[i];
  }
  long double loudest = 0;
  for (std::size_t k = 0; k + w <= n; ++k) {
    const long double sum = sums[k + w] - sums[k];
    loudest = std::max(loudest, squares[k + w] - squares[k] - sum * sum / w);
  }
  stats.window_rms = static_cast<float>(std::sqrt(loudest / w));
  stats.rms = static_cast<float>(std::sqrt(energy / n));
  stats.peak = static_cast<float>(peak);
  stats.active = static_cast<float>(active) / static_cast<float>(n);
  return stats;
}

std::vector<float> defined_resampling(std::span<const float> x, std::uint32_t rate) {
  const std::size_t n = x.size();
  if (n < 2 || rate == 16000) return {x.begin(), x.end()};
  // The rounded count decides where output ends, not the input running out. 10610 samples at 44.1
  // kHz give 3849.4, so 3849 outputs, although position 3849 x 2.75625 = 10608.8 is still inside
  // the input.
  const auto m = std::max<std::size_t>(static_cast<std::size_t>(std::round(n * 16000.0 / rate)), 1);
  const double step = rate / 16000.0;
  std::vector<float> out;
  for (std::size_t i = 0; i < m; ++i) {
    // Each position is multiplied out from the index, since adding the step repeatedly would build
    // up rounding error and change the bits.
    const double pos = step * static_cast<double>(i);
    const double base = std::floor(pos);
    const auto index = static_cast<std::size_t>(base);
    const float a = x[std::min(index, n - 1)];
    const float b = x[std::min(index + 1, n - 1)];
    out.push_back(a + (b - a) * static_cast<float>(pos - base));
  }
  return out;
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 differ, and a NaN matches
// one with the same bits.
std::vector<std::uint32_t> bits(std::span<const float> values) {
  std::vector<std::uint32_t> out;
  for (float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
  return out;
}

// Something like speech with a little noise, now and then beyond full scale.
std::vector<float> speechlike(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float t = static_cast<float>(i) / 48000.0f;
    samples[i] = (0.5f + 0.5f * std::sin(25.0f * t)) * 0.3f * std::sin(1130.0f * t) + noise(random);
    // Index 0 is included, so even a one-sample input goes beyond full scale. The statistics clamp
    // the 1.5, while the resampling reference keeps it.
    if (i % 997 == 0) samples[i] = 1.5f;
  }
  return samples;
}

TEST(IncrementalAnalysis, AnySplitGivesExactlyWhatTheWholeRecordingGives) {
  struct Piece {
    const char* what;
    std::vector<std::size_t> sizes;  // repeated until the samples run out
  };
  const Piece splits[] = {
      {"whole", {}},
      {"one sample at a time", {1}},
      {"odd sizes", {7, 1, 3839, 2}},
      {"10 ms at 44.1 kHz", {441}},
      {"100 ms at 48 kHz", {4800}},
      {"a window less one", {3527, 3839}},
  };
  for (std::uint32_t rate : {48000u, 44100u, 96000u, 22050u, 16000u, 8000u}) {
    const std::size_t window = rate * 80 / 1000;
    // At 44.1 and 96 kHz the last length leaves the resampler ahead of the
    // final output length, which the finish has to cut back.
    for (std::size_t length : {std::size_t{1}, std::size_t{2}, window / 2, window, 3 * window + 26}) {
      const std::vector<float> samples = speechlike(length, rate + static_cast<unsigned>(length));
      const AudioStats whole = audio_stats(samples, rate);
      const AudioStats defined = defined_stats(samples, rate);
      const std::string what = fmt::format("{} Hz, {} samples", rate, length);
      EXPECT_EQ(whole.speech_windows, defined.speech_windows) << what;
      EXPECT_NEAR(whole.rms, defined.rms, 1e-6f * std::max(defined.rms, 1.0f)) << what;
      EXPECT_NEAR(whole.peak, defined.peak, 1e-6f) << what;
      EXPECT_NEAR(whole.window_rms, defined.window_rms, 1e-5f * std::max(defined.window_rms, 1.0f)) << what;
      EXPECT_NEAR(whole.active, defined.active, 1.5f / static_cast<float>(length)) << what;
      const std::vector<float> expected_16k = defined_resampling(samples, rate);
      for (const Piece& split : splits) {
        SpeechStatsAccumulator stats(rate);
        LinearResampler resampler(rate);
        std::size_t done = 0;
        for (std::size_t k = 0; done < samples.size(); ++k) {
          const std::size_t size =
              split.sizes.empty() ? samples.size() : std::min(split.sizes[k % split.sizes.size()], samples.size() - done);
          const std::span<const float> piece(samples.data() + done, size);
          stats.add(piece);
          resampler.add(piece);
          done += size;
        }
        const std::string where = fmt::format("{} Hz, {} samples, {}", rate, length, split.what);
        const AudioStats got = stats.result();
        EXPECT_EQ(got.speech_windows, whole.speech_windows) << where;
        EXPECT_EQ(bits(std::vector{got.rms, got.peak, got.window_rms, got.active}),
                  bits(std::vector{whole.rms, whole.peak, whole.window_rms, whole.active}))
            << where;
        EXPECT_EQ(bits(std::move(resampler).finish()), bits(expected_16k)) << where;
      }
    }
  }
}

TEST(Pcm16, RoundsHalfAwayFromZeroAndSaturatesInAnyBlockSize) {
  std::vector<float> samples = {1.0f, -1.0f, 2.0f, -2.0f, 0.0f, -0.0f, std::numeric_limits<float>::infinity()};
  // Values landing just below, on and just above each half step.
  for (int k = -32767; k <= 32767; k += 97) {
    // Dividing by 32767 undoes the scaling, so k = 116 lands near 116.5, where a tie goes to 117
    // and half-to-even would give 116.
    const float half = (static_cast<float>(k) + 0.5f) / 32767.0f;
    samples.push_back(std::nextafter(half, 0.0f));
    samples.push_back(half);
    samples.push_back(std::nextafter(half, 2.0f));
  }
  // Just under one half is a trap for adding 0.5 and rounding down: in float, 0.49999997 + 0.5 is
  // already 1.0.
  for (float v : {0.49999997f, 0.5f, 0.50000006f}) samples.push_back(v / 32767.0f);
  for (std::size_t size : {samples.size(), std::size_t{256}, std::size_t{255}, std::size_t{1}}) {
    std::vector<unsigned char> bytes(2 * size);
    pcm16_le_block(std::span(samples).first(size), bytes.data());
    for (std::size_t i = 0; i < size; ++i) {
      // The product is rounded as a float before it is widened, so the expectation includes that
      // rounding.
      const double scaled = std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f;
      const auto expected = static_cast<std::int16_t>(std::clamp<double>(std::round(scaled), -32768, 32767));
      const auto got = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
      ASSERT_EQ(got, expected) << "sample " << i << " = " << samples[i] << ", block of " << size;
    }
  }
}

TEST(WriteMonoWav, WritesTheCanonicalHeaderAndRoundsAwayFromZero) {
  testing::TempDir dir;
  auto empty = dir / "empty.wav";
  ASSERT_TRUE(write_mono_wav(empty, {}));
  std::string bytes = testing::read_file(empty);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  // The RIFF size counts what follows its own field: 36 header bytes plus the data, hence 36 here
  // and 48 for twelve data bytes below.
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 36u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[24]) | static_cast<unsigned char>(bytes[25]) << 8, 16000);
  EXPECT_EQ(bytes.substr(36, 4), "data");

  auto path = dir / "values.wav";
  std::vector<float> samples = {1.0f, -1.0f, 0.5f, -0.5f, 2.0f, 0.0f};
  ASSERT_TRUE(write_mono_wav(path, samples));
  bytes = testing::read_file(path);
  ASSERT_EQ(bytes.size(), 44u + 12u);
  // Plain char may be signed; without the casts a low byte of 0x80 or more would sign-extend and
  // overwrite the high byte.
  auto sample_at = [&](std::size_t i) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[44 + 2 * i]) |
                                     static_cast<unsigned char>(bytes[45 + 2 * i]) << 8);
  };
  // 0.5 x 32767 = 16383.5 rounds outward to 16384, and -1.0 gives -32767, so -32768 is not used.
  const std::int16_t expected[] = {32767, -32767, 16384, -16384, 32767, 0};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(sample_at(i), expected[i]) << i;
  EXPECT_EQ(static_cast<unsigned char>(bytes[40]), 12u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 48u);

  auto unwritable = write_mono_wav(dir / "missing-folder" / "x.wav", samples);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "Failed to create WAV: No such file or directory (os error 2)");
}

TEST(TempWavPath, NamesTheFileAfterTheProcessAndTimeInTmpdir) {
  testing::TempDir dir;
  std::filesystem::path folder;
  std::expected<std::filesystem::path, std::string> path;
  {
    testing::TemporaryFilesIn files(dir.path());
    path = temp_wav_path();
    folder = private_temp_dir().value_or("");
  }
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), folder);
  EXPECT_EQ(folder.parent_path(), dir.path());
  std::string name = path->filename().string();
  EXPECT_TRUE(name.starts_with("quillet-" + std::to_string(::getpid()) + "-")) << name;
  EXPECT_TRUE(name.ends_with(".wav"));
  EXPECT_FALSE(std::filesystem::exists(*path));
}

}  // namespace
}  // namespace dorvel
