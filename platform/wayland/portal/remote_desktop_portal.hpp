#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "delivery/desktop.hpp"
#include "platform/wayland/chord_keymap.hpp"
#include "platform/wayland/portal/portal_request.hpp"

namespace dorvel {

inline constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* kClipboardInterface = "org.freedesktop.portal.Clipboard";

// Device types of a remote desktop session, as the portal numbers them.
inline constexpr std::uint32_t kRemoteKeyboard = 1;

// Synthetic keys through a RemoteDesktop portal session (GNOME, KDE): the
// desktop asks the user once; the restore token it returns lets the next run
// start without asking again. One session serves a whole run, and where the
// portal has the Clipboard interface, its clipboard too (PortalClipboard).
class PortalRemoteDesktop {
 public:
  // Creates, configures and starts a keyboard-only session. `restore_token`
  // is the token saved from the previous start, if any; portals from version
  // 2 on use it to skip the consent dialog, and every start hands out a new
  // one (a token works once). Where the portal offers the Clipboard
  // interface, the session asks for clipboard access before it starts; the
  // session works without it when that is refused. Waits while the user
  // answers, at most `limit`.
  static std::expected<std::unique_ptr<PortalRemoteDesktop>, std::string> start(
      GDBusConnection* bus, const std::optional<std::string>& restore_token, const std::string& parent_window,
      std::chrono::milliseconds limit = std::chrono::minutes(5));
  ~PortalRemoteDesktop();

  // The token to save for the next run (overwriting the old one); nullopt
  // when the portal gave none (version 1 portals keep no consent).
  const std::optional<std::string>& restore_token() const { return restore_token_; }
  const std::string& session_handle() const { return session_; }
  // The desktop ended the session (the user revoked it); keys then fail.
  bool closed() const { return closed_; }
  GDBusConnection* bus() const { return bus_; }

  // Whether the started session may use the portal's clipboard; when not,
  // why (the portal has no Clipboard interface, RequestClipboard failed, or
  // the desktop did not enable it), for the log and for PortalClipboard's
  // error.
  bool clipboard_enabled() const { return clipboard_enabled_; }
  const std::string& clipboard_unavailable_reason() const { return clipboard_unavailable_; }

  // One key by its evdev code, or by keysym, pressed or released.
  std::expected<void, std::string> key_code(std::int32_t evdev_code, bool pressed);
  std::expected<void, std::string> key_sym(std::int32_t keysym, bool pressed);
  // The chord by key codes, as a physical keyboard sends it: the shortcut
  // then works under any layout, since applications fall back to the keys'
  // Latin meaning for shortcuts. `label` names the key in errors.
  std::expected<void, std::string> press(const KeyChord& chord, std::string_view label);

 private:
  PortalRemoteDesktop(GDBusConnection* bus, ChordKeymap keymap) : bus_(bus), keymap_(std::move(keymap)), signals_(bus) {}

  GDBusConnection* bus_;
  ChordKeymap keymap_;
  std::string session_;
  std::optional<std::string> restore_token_;
  bool clipboard_enabled_ = false;
  std::string clipboard_unavailable_;
  std::atomic<bool> closed_{false};
  // Last, so its handlers stop before the state they touch goes.
  portal::SignalThread signals_;
};

// The saved restore token lives in a file readable by this user alone: it
// lets a program send keys without asking.
std::optional<std::string> load_restore_token(const std::filesystem::path& file);
std::expected<void, std::string> save_restore_token(const std::filesystem::path& file, std::string_view token);

}  // namespace dorvel
