#include "platform/wayland/wake_timer.hpp"

namespace dorvel {

WakeTimer::WakeTimer(std::function<void()> due) : due_(std::move(due)), thread_([this] { run(); }) {}

WakeTimer::~WakeTimer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WakeTimer::wake_at(Clock::time_point when) {
  {
    std::lock_guard lock(mutex_);
    if (next_ && *next_ <= when) return;
    next_ = when;
  }
  changed_.notify_all();
}

void WakeTimer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (!next_) {
      changed_.wait(lock);
      continue;
    }
    if (Clock::now() < *next_) {
      changed_.wait_until(lock, *next_);
      continue;
    }
    next_.reset();
    lock.unlock();
    due_();
    lock.lock();
  }
}

}  // namespace dorvel
