#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wayland/portal/portal_request.hpp"

namespace dorvel {

inline constexpr const char* kGlobalShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

struct ShortcutRequest {
  std::string id;
  std::string description;        // shown in the desktop's dialog
  std::string preferred_trigger;  // "CTRL+space" in the shortcuts notation; may be empty
};

// A shortcut as the desktop bound it; the user chooses the trigger.
struct BoundShortcut {
  std::string id;
  std::string description;
  std::string trigger_description;  // "Ctrl+Space", for the interface to show
  bool operator==(const BoundShortcut&) const = default;
};

enum class ShortcutEvent { Pressed, Released };

// Global shortcuts through the desktop portal (KDE Plasma and others): a
// session of this application's shortcuts; the desktop asks the user to
// confirm them and reports presses and releases while any window has focus.
class PortalGlobalShortcuts {
 public:
  // Runs on a thread of its own (see portal::SignalThread), never on the
  // caller's.
  using Handler = std::function<void(const std::string& id, ShortcutEvent event)>;

  // Creates the session. Fails when the portal offers no global shortcuts.
  static std::expected<std::unique_ptr<PortalGlobalShortcuts>, std::string> open(
      GDBusConnection* bus, Handler handler, std::chrono::milliseconds limit = std::chrono::seconds(30));
  ~PortalGlobalShortcuts();

  // Asks for the shortcuts (once per session); waits while the user answers
  // the desktop's dialog, at most `limit`.
  std::expected<std::vector<BoundShortcut>, std::string> bind(const std::vector<ShortcutRequest>& shortcuts,
                                                              const std::string& parent_window,
                                                              std::chrono::milliseconds limit = std::chrono::minutes(5));
  std::expected<std::vector<BoundShortcut>, std::string> list(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Waits until the presses the desktop sent before this call have reached
  // the handler; false when that took longer than `limit`.
  bool flush(std::chrono::milliseconds limit) { return signals_.flush(limit); }

  const std::string& session_handle() const { return session_; }
  // The desktop closed the session (the user revoked it, the portal ended).
  bool closed() const { return closed_; }

 private:
  explicit PortalGlobalShortcuts(GDBusConnection* bus) : bus_(bus), signals_(bus) {}

  GDBusConnection* bus_;
  std::string session_;
  std::atomic<bool> closed_{false};
  // Last, so its handlers stop before the state they touch goes.
  portal::SignalThread signals_;
};

}  // namespace dorvel
