#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "core/poison_mutex.hpp"

namespace dorvel {

// The three cells a recording shares between its record and the audio
// callback: the mono sample buffer at the device rate, the smoothed input
// level in [0, 1], and the pause flag.
using SampleBuffer = std::shared_ptr<PoisonMutex<std::vector<float>>>;
using LevelCell = std::shared_ptr<PoisonMutex<float>>;
using PauseFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace dorvel
