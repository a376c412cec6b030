#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;

namespace dorvel {

// One connection to the Wayland compositor, shared by the clipboard, the
// virtual keyboard and the toplevel tracker. Every protocol object lives on
// the connection's own event thread: events are dispatched there, and the
// parts run their requests there through `call`, so no listener ever races a
// request from another thread. Destroy the parts before the connection.
class WaylandConnection {
 public:
  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };

  // `display` is what WAYLAND_DISPLAY takes (a socket name in
  // XDG_RUNTIME_DIR or an absolute path); nullopt follows the environment.
  static std::expected<std::shared_ptr<WaylandConnection>, std::string> connect(
      const std::optional<std::string>& display = std::nullopt);

  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;
  ~WaylandConnection();

  // Runs `task` on the event thread and returns its result; runs it at once
  // when called from the event thread.
  template <class Task>
  auto call(Task&& task) -> decltype(task()) {
    using Result = decltype(task());
    if (on_event_thread()) return task();
    auto job = std::make_shared<std::packaged_task<Result()>>(std::forward<Task>(task));
    auto result = job->get_future();
    post([job] { (*job)(); });
    return result.get();
  }

  // Waits until the compositor has handled every request sent so far (and
  // its answering events have been dispatched).
  std::expected<void, std::string> roundtrip(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // The globals the compositor announced when we connected.
  std::vector<Global> globals() const;
  std::optional<Global> find_global(std::string_view interface) const;
  // Binds a global on the event thread (call it from inside `call`); nullptr
  // when the compositor does not offer it.
  void* bind(const wl_interface* interface, std::uint32_t max_version, std::uint32_t* bound_version = nullptr);

  wl_display* display() const { return display_; }
  wl_seat* seat() const { return seat_; }
  // Why the connection broke, once it has; the parts then fail with it.
  std::optional<std::string> failure() const;
  bool on_event_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  WaylandConnection() = default;
  void post(std::function<void()> task);
  void run();
  void fail(std::string reason);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  int wake_fd_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::vector<Global> globals_;
  std::optional<std::string> failure_;
  bool stopping_ = false;

  friend struct RegistryListener;
};

}  // namespace dorvel
