// A WAV file offered for transcription, through decoding, the speech
// statistics and the resampling to 16 kHz.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/samples.hpp"
#include "tests/fuzz/fuzz_check.hpp"
#include "transcription/wav_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto audio = dorvel::decode_wav_to_mono(bytes, "fuzz.wav");
  if (!audio || audio->samples.empty()) return 0;
  FUZZ_CHECK(audio->sample_rate >= dorvel::kMinWavSampleRate && audio->sample_rate <= dorvel::kMaxWavSampleRate);
  for (float sample : audio->samples) FUZZ_CHECK(std::isfinite(sample) && sample >= -1.0f && sample <= 1.0f);
  (void)dorvel::audio_stats(audio->samples, audio->sample_rate);
  auto resampled = dorvel::resample_linear(audio->samples, audio->sample_rate);
  // Ten minutes at 16 kHz at most, whatever the header claimed.
  FUZZ_CHECK(resampled.size() <= 9'600'001);
  for (float sample : resampled) FUZZ_CHECK(sample >= -1.0f && sample <= 1.0f);
  return 0;
}
