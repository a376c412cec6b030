#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/poison_mutex.hpp"

namespace dorvel {

// What the audio callback has appended and the audio input thread has not yet
// taken over: the thread empties it every ~100 ms and measures and resamples
// what it took, so the callback's buffer stays small (no reallocation of a
// whole recording on the real-time thread) and the stop has little left to do.
struct PendingFrames {
  std::vector<float> frames;  // mono, at the device rate, each in [-1, 1]
  std::uint64_t taken = 0;    // frames taken over so far
  std::uint64_t recorded() const { return taken + frames.size(); }
};

// The three cells a recording shares between its record and the audio
// callback: the mono sample buffer at the device rate, the smoothed input
// level in [0, 1], and the pause flag.
using SampleBuffer = std::shared_ptr<PoisonMutex<PendingFrames>>;
using LevelCell = std::shared_ptr<PoisonMutex<float>>;
using PauseFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace dorvel
