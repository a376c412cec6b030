#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace dorvel {

// A thread that runs `due` once the earliest time asked for has come. `due`
// itself looks at what is ready and asks again for whatever is not yet, so
// one timer serves any number of deadlines. Destroying it stops the thread
// (after a `due` that is running returns); a pending wake is dropped.
class WakeTimer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WakeTimer(std::function<void()> due);
  ~WakeTimer();
  WakeTimer(const WakeTimer&) = delete;
  WakeTimer& operator=(const WakeTimer&) = delete;

  // Any thread, `due` included.
  void wake_at(Clock::time_point when);

 private:
  void run();

  std::function<void()> due_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> next_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace dorvel
