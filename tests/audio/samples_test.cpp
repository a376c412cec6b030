#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "audio/samples.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

struct Cells {
  SampleBuffer samples = std::make_shared<PoisonMutex<std::vector<float>>>();
  LevelCell level = std::make_shared<PoisonMutex<float>>(0.0f);
  PauseFlag paused = std::make_shared<std::atomic<bool>>(false);
  std::vector<float> recorded() { return **samples->lock(); }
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
  EXPECT_EQ(c.recorded().size(), 960u);  // nothing appended while paused
}

TEST(AppendSamples, APoisonedBufferDropsTheBufferAndKeepsTheLevel) {
  Cells c;
  **c.level->lock() = 0.5f;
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
  std::vector<float> short_input = {0.5f, -0.5f, 2.0f};  // clamped to 1.0
  auto stats = audio_stats(short_input, 16000);
  EXPECT_FLOAT_EQ(stats.window_rms, stats.rms);
  EXPECT_FLOAT_EQ(stats.rms, std::sqrt(1.5f / 3.0f));
  EXPECT_EQ(stats.peak, 1.0f);
  EXPECT_EQ(stats.speech_windows, 1u);
}

TEST(ResampleLinear, CopiesOrInterpolatesToSixteenKilohertz) {
  std::vector<float> one = {0.3f};
  EXPECT_EQ(resample_linear(one, 48000), one);
  std::vector<float> already = {0.1f, 0.2f, 0.3f};
  EXPECT_EQ(resample_linear(already, 16000), already);

  std::vector<float> ramp(4800);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 4800.0f;
  auto down = resample_linear(ramp, 48000);
  ASSERT_EQ(down.size(), 1600u);
  for (std::size_t i = 0; i < down.size(); ++i) ASSERT_EQ(down[i], ramp[3 * i]) << i;

  std::vector<float> cd(441, 0.5f);
  EXPECT_EQ(resample_linear(cd, 44100).size(), 160u);

  // Upsampling interpolates and repeats the last sample past the end.
  std::vector<float> pair = {0.0f, 1.0f};
  EXPECT_EQ(resample_linear(pair, 8000), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
}

TEST(WriteMonoWav, WritesTheCanonicalHeaderAndRoundsAwayFromZero) {
  testing::TempDir dir;
  auto empty = dir / "empty.wav";
  ASSERT_TRUE(write_mono_wav(empty, {}));
  std::string bytes = testing::read_file(empty);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 36u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[24]) | static_cast<unsigned char>(bytes[25]) << 8, 16000);
  EXPECT_EQ(bytes.substr(36, 4), "data");

  auto path = dir / "values.wav";
  std::vector<float> samples = {1.0f, -1.0f, 0.5f, -0.5f, 2.0f, 0.0f};
  ASSERT_TRUE(write_mono_wav(path, samples));
  bytes = testing::read_file(path);
  ASSERT_EQ(bytes.size(), 44u + 12u);
  auto sample_at = [&](std::size_t i) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[44 + 2 * i]) |
                                     static_cast<unsigned char>(bytes[45 + 2 * i]) << 8);
  };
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
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  auto path = temp_wav_path();
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), dir.path() / ("dorvel-" + std::to_string(::geteuid())));
  std::string name = path->filename().string();
  EXPECT_TRUE(name.starts_with("quillet-" + std::to_string(::getpid()) + "-")) << name;
  EXPECT_TRUE(name.ends_with(".wav"));
  EXPECT_FALSE(std::filesystem::exists(*path));
}

}  // namespace
}  // namespace dorvel
