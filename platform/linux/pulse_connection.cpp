/*
 * Connects to the sound server on a loop thread and lets callers block, up to a deadline, on what
 * that thread reports. open() builds the loop and the context, starts the thread and then uses
 * wait() to see the context become ready. The state and timer callbacks only wake sleepers; wait()
 * itself rechecks its condition after each wake. The loop lock guards the context throughout, and
 * teardown has to release it before the thread is stopped.
 */
#include "platform/linux/pulse_connection.hpp"

#include <pulse/error.h>
#include <pulse/mainloop-api.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>

#include <memory>

#include "core/app_info.hpp"

namespace dorvel {

namespace {

// Lives on the stack of wait(); `fired` is written and read under the loop lock.
struct Timer {
  pa_threaded_mainloop* loop = nullptr;
  bool fired = false;
};

// The flag is set before the signal, so the woken wait() finds it.
void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* timer = static_cast<Timer*>(userdata);
  timer->fired = true;
  pa_threaded_mainloop_signal(timer->loop, 0);
}

void on_context_state(pa_context*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}

}  // namespace

// Not for use inside callbacks: the loop thread already holds the lock there, and libpulse asserts
// that it is not taken from that thread.
PulseConnection::LoopLock::LoopLock(const PulseConnection& connection) : loop_(connection.loop_) {
  pa_threaded_mainloop_lock(loop_);
}

PulseConnection::LoopLock::~LoopLock() { pa_threaded_mainloop_unlock(loop_); }

std::expected<std::shared_ptr<PulseConnection>, std::string> PulseConnection::open(std::chrono::milliseconds timeout) {
  // Taken first, so that setting up the client counts against the timeout too.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::shared_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (connection->loop_ == nullptr) return std::unexpected(std::string("cannot create the sound client's event loop"));

  std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)> properties(pa_proplist_new(), &pa_proplist_free);
  pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, app_info::kProductName);
  pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, app_info::kIdentifier);
  connection->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->loop_),
                                                      app_info::kProductName, properties.get());
  if (connection->context_ == nullptr) return std::unexpected(std::string("cannot create the sound client context"));
  pa_context_set_state_callback(connection->context_, on_context_state, connection->loop_);
  // The thread is not running yet, so up to here the context needs no lock.
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(connection->last_error());
  }
  if (pa_threaded_mainloop_start(connection->loop_) < 0) {
    return std::unexpected(std::string("cannot start the sound client's event loop"));
  }
  // Declared after `connection`, so it is released first on return. Otherwise an error return
  // would stop the loop in the destructor with the lock still held, and the join would never end.
  LoopLock lock(*connection);
  pa_context* context = connection->context_;
  bool ready = connection->wait(
      lock, [context] { return pa_context_get_state(context) == PA_CONTEXT_READY; }, deadline);
  if (!ready) {
    if (connection->alive()) return std::unexpected(std::string("the sound server did not answer in time"));
    return std::unexpected(connection->last_error());
  }
  return connection;
}

PulseConnection::~PulseConnection() {
  if (loop_ == nullptr) return;
  if (context_ != nullptr) {
    {
      LoopLock lock(*this);
      // Disconnecting changes the state, which would call the callback again.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
    }
    // Stopping the loop joins its thread, so no callback runs past here.
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(context_);
  } else {
    pa_threaded_mainloop_stop(loop_);
  }
  pa_threaded_mainloop_free(loop_);
}

bool PulseConnection::wait(const LoopLock&, const std::function<bool()>& done,
                           std::chrono::steady_clock::time_point deadline) {
  if (done()) return true;
  auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  if (remaining.count() <= 0) return false;
  Timer timer{loop_};
  // The timer runs on libpulse's clock, so the time left is carried over: 1500 ms remaining
  // becomes now plus 1,500,000 microseconds.
  pa_time_event* event = pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(remaining.count()),
                                               on_timer, &timer);
  while (!done() && !timer.fired && alive()) pa_threaded_mainloop_wait(loop_);
  // The event points at the local `timer`, so it has to go before this function returns.
  if (event != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(event);
  return done();
}

void PulseConnection::signal() const { pa_threaded_mainloop_signal(loop_, 0); }

// A context that is still connecting counts as alive, which is how open() tells a timeout from a
// refusal.
bool PulseConnection::alive() const {
  pa_context_state_t state = pa_context_get_state(context_);
  return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
}

std::string PulseConnection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

}  // namespace dorvel
