#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace dorvel {

// A recording at 16 kHz as it grows: written by the audio input thread,
// read meanwhile by the transcription that runs while the user speaks, and
// at the stop. It is kept as 16-bit samples (what whisper.cpp was always
// given) in blocks of a second, so an hour of speech takes 115 MB and the
// store never copies itself to grow.
class RecordedAudio16k {
 public:
  static constexpr std::size_t kBlockSamples = 16000;

  // Appends samples in [-1, 1] (clamped), rounded to 16 bits as the WAV
  // writer does.
  void append(std::span<const float> samples);
  std::size_t size() const;
  // Samples [begin, end) as floats; `end` past the size is cut to it.
  std::vector<float> copy(std::size_t begin, std::size_t end) const;
  // RMS of each consecutive run of `block` samples in [begin, end): what
  // finding the pauses of speech needs, without copying the audio.
  std::vector<float> block_rms(std::size_t begin, std::size_t end, std::size_t block) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<std::int16_t[]>> blocks_;
  std::size_t size_ = 0;
};

using SharedAudio16k = std::shared_ptr<RecordedAudio16k>;

}  // namespace dorvel
