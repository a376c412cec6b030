#pragma once

#include <cstddef>
#include <vector>

namespace dorvel {

// At 16 kHz. Up to this many samples (a minute, plus the few samples a
// resampled minute can gain) go to whisper.cpp as one file; longer
// recordings are cut into windows.
inline constexpr std::size_t kSingleFileMaxSamples = 960015;
inline constexpr std::size_t kWindowSamples = 400000;  // 25 s
// Windows start 23.5 s apart, so neighbours share 1.5 s and a word on a
// border is heard whole in at least one of them.
inline constexpr std::size_t kWindowStep = 376000;
inline constexpr std::size_t kShortestWindowSamples = 16000;

struct SampleWindow {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// The windows of a long recording of `sample_count` samples, in order; the
// last one reaches the end.
std::vector<SampleWindow> transcription_windows(std::size_t sample_count);

}  // namespace dorvel
