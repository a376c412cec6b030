#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dorvel::engine {

// A stretch of speech that voice activity detection found, in hundredths of
// a second from the start of the audio (whisper.cpp's unit).
struct SpeechSpan {
  float start_cs = 0;
  float end_cs = 0;
};

// The speech of a recording cut out and joined, with a short silence between
// stretches so that the words of two utterances do not run together; and
// where each stretch came from, so that times in the joined audio can be told
// in the recording's time.
class SpeechOnly {
 public:
  static constexpr std::size_t kSamplesPerSecond = 16000;
  static constexpr std::size_t kGapSamples = kSamplesPerSecond / 10;

  SpeechOnly(std::span<const float> recording, std::span<const SpeechSpan> speech);

  const std::vector<float>& samples() const { return samples_; }
  bool empty() const { return pieces_.empty(); }

  // A time in the joined audio, in hundredths of a second, as the time in
  // the recording it came from; a time in a gap is the end of the stretch
  // before it.
  std::int64_t recording_cs(std::int64_t joined_cs) const;

 private:
  struct Piece {
    std::size_t at;    // first sample in the joined audio
    std::size_t from;  // first sample in the recording
    std::size_t length;
  };
  std::vector<float> samples_;
  std::vector<Piece> pieces_;
};

}  // namespace dorvel::engine
