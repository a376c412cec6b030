#include "engine/speech_only.hpp"

#include <algorithm>
#include <cmath>

namespace dorvel::engine {

namespace {

constexpr std::size_t kSamplesPerCs = SpeechOnly::kSamplesPerSecond / 100;

// A time as a sample index within [0, size]; negative and not-a-number
// times (a detector's garbage) are the start.
std::size_t to_sample(float cs, std::size_t size) {
  if (!(cs > 0)) return 0;
  double sample = std::floor(static_cast<double>(cs) * kSamplesPerCs);
  return sample >= static_cast<double>(size) ? size : static_cast<std::size_t>(sample);
}

}  // namespace

SpeechOnly::SpeechOnly(std::span<const float> recording, std::span<const SpeechSpan> speech) {
  std::size_t covered = 0;  // stretches that overlap one taken already are not taken twice
  for (const SpeechSpan& span : speech) {
    std::size_t from = std::max(to_sample(span.start_cs, recording.size()), covered);
    std::size_t to = to_sample(span.end_cs, recording.size());
    if (to <= from) continue;
    if (!pieces_.empty() && from == covered) {
      pieces_.back().length += to - from;  // one stretch going on: no silence in the middle of a word
    } else {
      if (!pieces_.empty()) samples_.insert(samples_.end(), kGapSamples, 0.0f);
      pieces_.push_back({samples_.size(), from, to - from});
    }
    samples_.insert(samples_.end(), recording.begin() + static_cast<std::ptrdiff_t>(from),
                    recording.begin() + static_cast<std::ptrdiff_t>(to));
    covered = to;
  }
}

std::int64_t SpeechOnly::recording_cs(std::int64_t joined_cs) const {
  if (pieces_.empty()) return joined_cs;
  const std::size_t sample = joined_cs <= 0 ? 0 : static_cast<std::size_t>(joined_cs) * kSamplesPerCs;
  // The last stretch that begins at or before the sample.
  auto after = std::upper_bound(pieces_.begin(), pieces_.end(), sample,
                                [](std::size_t value, const Piece& piece) { return value < piece.at; });
  const Piece& piece = after == pieces_.begin() ? pieces_.front() : *std::prev(after);
  const std::size_t into = std::min(sample - std::min(sample, piece.at), piece.length);
  return static_cast<std::int64_t>((piece.from + into) / kSamplesPerCs);
}

}  // namespace dorvel::engine
