#include "platform/wayland/wayland_connection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/system.hpp"

namespace dorvel {

struct RegistryListener {
  static void global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandConnection*>(data);
    // This runs on the connecting thread during the first round trip and on the event thread
    // later, while other threads may be looking up globals.
    std::lock_guard lock(self->mutex_);
    self->globals_.push_back({name, interface, version});
  }
  static void global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<WaylandConnection*>(data);
    std::lock_guard lock(self->mutex_);
    std::erase_if(self->globals_, [&](const WaylandConnection::Global& g) { return g.name == name; });
  }
  static constexpr wl_registry_listener kListener{global, global_remove};
};

namespace {

// A protocol error carries a code and the interface it concerns, which say more than EPROTO alone.
// When the display has recorded no error, the text falls back to that of EPIPE.
std::string display_error_text(wl_display* display) {
  const wl_interface* interface = nullptr;
  std::uint32_t object = 0;
  int error = wl_display_get_error(display);
  if (error == EPROTO) {
    std::uint32_t code = wl_display_get_protocol_error(display, &interface, &object);
    return fmt::format("protocol error {} on {}", code, interface != nullptr ? interface->name : "the display");
  }
  return os_error_text(error != 0 ? error : EPIPE);
}

}  // namespace

std::expected<std::shared_ptr<WaylandConnection>, std::string> WaylandConnection::connect(
    const std::optional<std::string>& display) {
  std::shared_ptr<WaylandConnection> self(new WaylandConnection());
  self->display_ = wl_display_connect(display ? display->c_str() : nullptr);
  if (self->display_ == nullptr) {
    int error = errno;
    return std::unexpected(fmt::format("Failed to connect to the Wayland compositor{}: {}",
                                       display ? fmt::format(" at {}", *display) : std::string(),
                                       os_error_text(error != 0 ? error : ENOENT)));
  }
  self->registry_ = wl_display_get_registry(self->display_);
  wl_registry_add_listener(self->registry_, &RegistryListener::kListener, self.get());
  // The round trip waits until the globals have been announced; before it, globals_ is empty and
  // the seat's bind below would find nothing. The event thread has not started yet, so nothing
  // else reads the socket.
  if (wl_display_roundtrip(self->display_) < 0) {
    return std::unexpected(
        fmt::format("Failed to read the Wayland compositor's globals: {}", display_error_text(self->display_)));
  }
  // The first seat: desktops have one, and it is the one the user types on.
  self->seat_ = static_cast<wl_seat*>(self->bind(&wl_seat_interface, 1));
  self->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (self->wake_fd_ < 0) return std::unexpected(fmt::format("Failed to create an event descriptor: {}", os_error_text(errno)));
  // The thread gets a bare pointer, not a share of the ownership, so it does not keep the
  // connection alive by itself.
  self->thread_ = std::thread([raw = self.get()] { raw->run(); });
  return self;
}

WaylandConnection::~WaylandConnection() {
  if (thread_.joinable()) {
    {
      // The flag alone would not end a sleeping poll, hence the write after it. The loop leaves
      // once the queue is empty too, so tasks already posted still run.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
    if (on_event_thread()) thread_.detach();
    else thread_.join();
  }
  // Proxies go before the display they belong to. The seat was bound at version 1, which has no
  // release request, so just the local proxy is freed.
  if (seat_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  if (display_ != nullptr) wl_display_disconnect(display_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void WaylandConnection::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // The eventfd adds up its writes: three posts before the thread wakes leave a count of 3, which
  // a single read clears.
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
}

void WaylandConnection::fail(std::string reason) {
  std::lock_guard lock(mutex_);
  // The first reason stays, since later errors tend to be mere consequences of it.
  if (!failure_) failure_ = std::move(reason);
}

std::optional<std::string> WaylandConnection::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void WaylandConnection::run() {
  const int display_fd = wl_display_get_fd(display_);
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && tasks_.empty()) return;
      // Taking the whole queue lets the tasks run without the lock, so a task may itself post or
      // look up a global. What it posts waits for the next turn.
      batch.swap(tasks_);
    }
    for (auto& task : batch) task();

    // After a broken connection the thread still runs the parts' tasks (their
    // requests go nowhere), so no caller ever waits for a dead thread.
    bool live = !failure();
    bool reading = false;
    bool want_write = false;
    if (live) {
      // prepare_read refuses while events are still queued, so they are dispatched until it
      // succeeds. From then on, each path must end in exactly one read_events or cancel_read.
      while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) {
          fail(fmt::format("The Wayland connection broke: {}", display_error_text(display_)));
          live = false;
          break;
        }
      }
      reading = live;
    }
    if (live && wl_display_flush(display_) < 0) {
      // The socket's buffer is full. Polling for POLLOUT as well wakes the loop when there is
      // room, and the next turn flushes the rest.
      if (errno == EAGAIN) {
        want_write = true;
      } else {
        fail(fmt::format("The Wayland connection broke: {}", os_error_text(errno)));
        wl_display_cancel_read(display_);
        live = reading = false;
      }
    }

    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {display_fd, static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0}};
    // Once the connection is broken, just the wake descriptor is watched; a hung-up socket would
    // make poll return at once, over and over.
    int ready = ::poll(fds, live ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) {
      if (reading) wl_display_cancel_read(display_);
      fail(fmt::format("Waiting for the Wayland compositor failed: {}", os_error_text(errno)));
      continue;
    }
    if (reading) {
      // Data is read even if the compositor has hung up as well, so a final protocol error is not
      // lost. A failed read has already given up the read intent.
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        if (wl_display_read_events(display_) < 0) {
          fail(fmt::format("The Wayland connection broke: {}", display_error_text(display_)));
        }
      } else {
        wl_display_cancel_read(display_);
        if (ready > 0 && (fds[1].revents & (POLLERR | POLLHUP))) fail("The Wayland compositor closed the connection");
      }
      // Reading just queues the events; the listeners, sync_done among them, run here on this
      // thread.
      if (!failure() && wl_display_dispatch_pending(display_) < 0) {
        fail(fmt::format("The Wayland connection broke: {}", display_error_text(display_)));
      }
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      // Resets the count to 0; otherwise the next poll would return immediately.
      [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
    }
  }
}

namespace {

struct SyncState {
  std::promise<void> done;
};

// The callback owns its own heap-allocated share of the state. If the waiting caller has timed out
// and left, a late answer still finds a live promise.
void sync_done(void* data, wl_callback* callback, std::uint32_t) {
  auto* state = static_cast<std::shared_ptr<SyncState>*>(data);
  (*state)->done.set_value();
  delete state;
  wl_callback_destroy(callback);
}

constexpr wl_callback_listener kSyncListener{sync_done};

}  // namespace

std::expected<void, std::string> WaylandConnection::roundtrip(std::chrono::milliseconds limit) {
  if (auto broken = failure()) return std::unexpected(*broken);
  auto state = std::make_shared<SyncState>();
  auto done = state->done.get_future();
  call([&] {
    // The compositor handles requests in order, so its answer means that those sent earlier have
    // been processed.
    wl_callback* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &kSyncListener, new std::shared_ptr<SyncState>(state));
  });
  if (on_event_thread()) {
    // The event thread cannot wait for itself; it has nothing to wait for,
    // since its own dispatching answers the sync.
    return {};
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Waiting in slices of 20 ms notices a broken connection, whose answer would never come. With a
  // limit of 50 ms, the checks at about 20 and 40 ms go on waiting and the one at about 60 ms
  // gives up.
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (auto broken = failure()) return std::unexpected(*broken);
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected(fmt::format("The Wayland compositor did not answer within {} ms", limit.count()));
    }
  }
  if (auto broken = failure()) return std::unexpected(*broken);
  return {};
}

std::vector<WaylandConnection::Global> WaylandConnection::globals() const {
  std::lock_guard lock(mutex_);
  return globals_;
}

std::optional<WaylandConnection::Global> WaylandConnection::find_global(std::string_view interface) const {
  std::lock_guard lock(mutex_);
  for (const auto& global : globals_) {
    // Returns a copy, which stays valid if the global is removed after the lock is released.
    if (global.interface == interface) return global;
  }
  return std::nullopt;
}

void* WaylandConnection::bind(const wl_interface* interface, std::uint32_t max_version, std::uint32_t* bound_version) {
  auto global = find_global(interface->name);
  if (!global) return nullptr;
  // The version must suit the compositor, the caller and the compiled-in interface: offers of 9, 5
  // and 7 bind version 5. When the global is missing, bound_version is left untouched.
  std::uint32_t version = std::min({global->version, max_version, static_cast<std::uint32_t>(interface->version)});
  if (bound_version != nullptr) *bound_version = version;
  return wl_registry_bind(registry_, global->name, interface, version);
}

}  // namespace dorvel
