#include "platform/wayland/foreign_toplevels.hpp"

#include <wayland-client.h>

#include <algorithm>

#include "core/try.hpp"
#include "protocol/wlr-foreign-toplevel-client.h"

namespace dorvel {

// The listener holds a raw pointer to the Handle, so its address must not change. The owner keeps
// it in a unique_ptr, which lets the vector grow without moving it.
struct WaylandToplevels::Handle {
  WaylandToplevels* owner = nullptr;
  zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
  // Not cleared after "done": a change of title alone keeps the app_id received earlier.
  Toplevel pending;
  Toplevel current;
  bool announced = false;         // a first "done" has arrived
  // Stays 0 until the window is first seen focused.
  std::uint64_t last_focused = 0;  // the order in which windows got the focus
};

struct ToplevelEvents {
  using Handle = WaylandToplevels::Handle;
  static Handle* of(void* data) { return static_cast<Handle*>(data); }

  static void title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) { of(data)->pending.title = title; }
  static void app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
    of(data)->pending.app_id = app_id;
  }
  static void output_enter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void output_leave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    bool activated = false;
    const auto* begin = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      if (begin[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
    }
    of(data)->pending.activated = activated;
  }
  static void done(void* data, zwlr_foreign_toplevel_handle_v1*) {
    Handle* handle = of(data);
    if (handle->pending.activated && !handle->current.activated) handle->last_focused = ++handle->owner->focus_counter_;
    handle->current = handle->pending;
    handle->announced = true;
    handle->owner->note_change();
  }
  static void closed(void* data, zwlr_foreign_toplevel_handle_v1* proxy) {
    Handle* handle = of(data);
    auto* owner = handle->owner;
    zwlr_foreign_toplevel_handle_v1_destroy(proxy);
    std::erase_if(owner->handles_, [&](const std::unique_ptr<Handle>& h) { return h.get() == handle; });
    owner->note_change();
  }
  static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
  static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandle{title,  app_id, output_enter, output_leave,
                                                                    state,  done,   closed,       parent};

  static void toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* proxy) {
    auto* self = static_cast<WaylandToplevels*>(data);
    auto handle = std::make_unique<Handle>();
    handle->owner = self;
    handle->proxy = proxy;
    // Attached inside the event that introduces the window, before its first properties are
    // dispatched. Moving the unique_ptr afterwards leaves the Handle, and so this pointer, in
    // place.
    zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &kHandle, handle.get());
    self->handles_.push_back(std::move(handle));
  }
  static void finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
    auto* self = static_cast<WaylandToplevels*>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    // Null tells the destructor that the manager is already destroyed. The windows known so far
    // stay in the list.
    self->manager_ = nullptr;
  }
  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManager{toplevel, finished};
};

WaylandToplevels::WaylandToplevels(std::shared_ptr<WaylandConnection> connection) : connection_(std::move(connection)) {}

std::expected<std::unique_ptr<WaylandToplevels>, std::string> WaylandToplevels::create(
    std::shared_ptr<WaylandConnection> connection) {
  std::unique_ptr<WaylandToplevels> self(new WaylandToplevels(connection));
  DORVEL_TRY(connection->call([&]() -> std::expected<void, std::string> {
    self->manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        connection->bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (self->manager_ == nullptr) {
      return std::unexpected("The Wayland compositor does not share its window list (zwlr_foreign_toplevel_manager_v1)");
    }
    zwlr_foreign_toplevel_manager_v1_add_listener(self->manager_, &ToplevelEvents::kManager, self.get());
    return {};
  }));
  // The windows that exist now are announced at once; one round trip for
  // the announcements, one for their details.
  for (int i = 0; i < 2; ++i) {
    DORVEL_TRY(connection->roundtrip());
  }
  return self;
}

WaylandToplevels::~WaylandToplevels() {
  connection_->call([this] {
    for (auto& handle : handles_) zwlr_foreign_toplevel_handle_v1_destroy(handle->proxy);
    handles_.clear();
    if (manager_ != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
  });
  // A destructor cannot report a failed round trip, so the result is dropped.
  [[maybe_unused]] auto flushed = connection_->roundtrip();
}

// Returns a copy made on the connection's thread, so later events do not alter what the caller
// holds.
std::optional<Toplevel> WaylandToplevels::focused() const {
  return connection_->call([this]() -> std::optional<Toplevel> {
    for (const auto& handle : handles_) {
      if (handle->announced && handle->current.activated) return handle->current;
    }
    return std::nullopt;
  });
}

std::vector<Toplevel> WaylandToplevels::list() const {
  return connection_->call([this] {
    std::vector<Toplevel> windows;
    for (const auto& handle : handles_) {
      if (handle->announced) windows.push_back(handle->current);
    }
    return windows;
  });
}

void WaylandToplevels::note_change() {
  std::lock_guard lock(changes_mutex_);
  ++changes_;
  changed_.notify_all();
}

bool WaylandToplevels::wait_for_focus(const std::function<bool(const std::optional<Toplevel>&)>& wanted,
                                      std::chrono::steady_clock::time_point deadline) const {
  while (true) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(changes_mutex_);
      seen = changes_;
    }
    if (wanted(focused())) return true;
    std::unique_lock lock(changes_mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; })) return false;
  }
}

std::expected<bool, std::string> WaylandToplevels::activate(std::string_view app_id) {
  auto asked = connection_->call([&]() -> std::expected<bool, std::string> {
    if (connection_->seat() == nullptr) return std::unexpected("The Wayland compositor has no seat");
    Handle* best = nullptr;
    for (const auto& handle : handles_) {
      if (!handle->announced || handle->current.app_id != app_id) continue;
      if (best == nullptr || handle->last_focused > best->last_focused) best = handle.get();
    }
    if (best == nullptr) return false;
    zwlr_foreign_toplevel_handle_v1_activate(best->proxy, connection_->seat());
    return true;
  });
  if (!asked || !*asked) return asked;
  DORVEL_TRY(connection_->roundtrip());
  return true;
}

}  // namespace dorvel
