#include "engine/speech_audio.hpp"

#include <algorithm>

namespace dorvel::engine {

std::vector<float> speech_audio(std::span<const float> samples, std::span<const SpeechSpan> spans, std::size_t overlap,
                                std::size_t gap) {
  std::vector<float> out;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].end <= spans[i].begin) continue;
    const std::size_t begin = std::min(spans[i].begin, samples.size());
    const std::size_t run_on = i + 1 < spans.size() ? overlap : 0;
    const std::size_t end = std::min(spans[i].end + run_on, samples.size());
    if (end <= begin) continue;
    if (!out.empty()) out.insert(out.end(), gap, 0.0f);
    out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(begin),
               samples.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

}  // namespace dorvel::engine
