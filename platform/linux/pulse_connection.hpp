#pragma once

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace dorvel {

// One client connection to the PulseAudio server (PipeWire serves the same
// protocol), with its own event-loop thread. Callbacks of the connection and
// of its streams run on that thread with the loop lock held; everyone else
// takes the lock (LoopLock) before touching the context or a stream.
class PulseConnection {
 public:
  // Connects to the user's server (PULSE_SERVER, else the usual socket)
  // without ever starting one. Errors read like "Connection refused".
  static std::expected<std::shared_ptr<PulseConnection>, std::string> open(std::chrono::milliseconds timeout);

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;
  ~PulseConnection();

  class LoopLock {
   public:
    explicit LoopLock(const PulseConnection& connection);
    ~LoopLock();
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }
  // With the lock held: sleeps until `done()` holds, the connection fails or
  // the deadline passes; returns whether `done()` holds.
  bool wait(const LoopLock& lock, const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  // Wakes every waiter; callbacks call it after changing what they wait on.
  void signal() const;
  bool alive() const;
  // The server's last error, like "Entity killed".
  std::string last_error() const;

 private:
  PulseConnection() = default;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace dorvel
