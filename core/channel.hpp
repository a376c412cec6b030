#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace dorvel {

// Unbounded multi-producer queue with blocking receive, in the shape the
// recording session's hand-offs between threads need: each end knows when the
// other end is gone, so a thread waiting on a channel whose peer has given up
// does not wait forever.
namespace channel_detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
};
}  // namespace channel_detail

inline constexpr const char* kChannelTimedOut = "timed out waiting on channel";
inline constexpr const char* kChannelDisconnected = "channel is empty and sending half is closed";
inline constexpr const char* kChannelSendClosed = "sending on a closed channel";

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Fails with "sending on a closed channel" when the receiver is gone.
  std::expected<void, std::string> send(T value) const {
    if (!state_) return std::unexpected(std::string(kChannelSendClosed));
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return std::unexpected(std::string(kChannelSendClosed));
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return {};
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { reset(); }

  // Waits for a message; fails with "channel is empty and sending half is
  // closed" once every sender is gone and nothing is queued.
  std::expected<T, std::string> recv() { return wait_until(std::nullopt); }

  // As recv, but gives up after `timeout` with "timed out waiting on channel".
  template <class Rep, class Period>
  std::expected<T, std::string> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    return wait_until(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_.reset();
  }

 private:
  std::expected<T, std::string> wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!state_) return std::unexpected(std::string(kChannelDisconnected));
    std::unique_lock lock(state_->mutex);
    auto has_news = [&] { return !state_->queue.empty() || state_->senders == 0; };
    if (deadline) {
      if (!state_->ready.wait_until(lock, *deadline, has_news)) {
        return std::unexpected(std::string(kChannelTimedOut));
      }
    } else {
      state_->ready.wait(lock, has_news);
    }
    if (state_->queue.empty()) return std::unexpected(std::string(kChannelDisconnected));
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace dorvel
