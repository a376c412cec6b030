#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wayland/wayland_connection.hpp"

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace dorvel {

// A window of any application, as the compositor describes it.
struct Toplevel {
  std::string app_id;  // the Wayland application id (a desktop-file id by convention)
  std::string title;
  bool activated = false;  // it has the keyboard focus
  bool operator==(const Toplevel&) const = default;
};

// The compositor's list of windows (wlr foreign-toplevel management): which
// one has the focus, for the paste target and the terminal chord, and a way
// to give the focus back to the target.
class WaylandToplevels {
 public:
  // Fails when the compositor does not share its window list (GNOME, KDE).
  static std::expected<std::unique_ptr<WaylandToplevels>, std::string> create(
      std::shared_ptr<WaylandConnection> connection);
  ~WaylandToplevels();

  // The focused window; nullopt when none has the focus (a layer surface,
  // an empty workspace).
  std::optional<Toplevel> focused() const;
  std::vector<Toplevel> list() const;

  // Asks the compositor to focus the most recently focused window of this
  // application. false when it has no window.
  std::expected<bool, std::string> activate(std::string_view app_id);

  // Waits until `wanted` holds for the focused window (nullopt when none
  // has the focus), read again at every change the compositor announces.
  // False when the deadline passed first. Not on the connection's thread.
  bool wait_for_focus(const std::function<bool(const std::optional<Toplevel>&)>& wanted,
                      std::chrono::steady_clock::time_point deadline) const;

  struct Handle;

 private:
  explicit WaylandToplevels(std::shared_ptr<WaylandConnection> connection);

  std::shared_ptr<WaylandConnection> connection_;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  // Event-thread state; readers go through the connection's thread.
  std::vector<std::unique_ptr<Handle>> handles_;
  std::uint64_t focus_counter_ = 0;
  // Counts the compositor's announcements, for wait_for_focus.
  mutable std::mutex changes_mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t changes_ = 0;
  void note_change();

  friend struct ToplevelEvents;
};

}  // namespace dorvel
