/*
 * Cuts a sample count into overlapping windows, stopping at the first that reaches the end: 800000
 * gives 0-400000, 376000-776000, 752000-800000.
 */
#include "transcription/windows.hpp"

#include <algorithm>

namespace dorvel {

std::vector<SampleWindow> transcription_windows(std::size_t sample_count) {
  std::vector<SampleWindow> windows;
  for (std::size_t begin = 0;; begin += kWindowStep) {
    std::size_t end = std::min(begin + kWindowSamples, sample_count);
    windows.push_back({begin, end});
    if (end >= sample_count) break;
  }
  return windows;
}

}  // namespace dorvel
