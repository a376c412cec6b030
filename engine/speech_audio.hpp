#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace dorvel::engine {

// A stretch that voice activity detection took for speech, in samples.
struct SpeechSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// What the model is given of a request once voice activity detection has
// found its speech: each span in order, each but the last running on by
// `overlap` samples so that a word's tail is not clipped, with `gap` samples
// of silence between them so that the model still hears a break. Spans are
// kept within the audio; an empty or reversed one adds nothing.
std::vector<float> speech_audio(std::span<const float> samples, std::span<const SpeechSpan> spans, std::size_t overlap,
                                std::size_t gap);

}  // namespace dorvel::engine
