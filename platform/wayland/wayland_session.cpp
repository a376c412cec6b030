#include "platform/wayland/wayland_session.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "platform/wayland/data_control_clipboard.hpp"
#include "platform/wayland/portal/portal_request.hpp"
#include "platform/wayland/wayland_desktop.hpp"

namespace dorvel {

namespace {

// The portal session's clipboard once the user has allowed the session;
// until then, and where the portal has none, the fallback.
class PortalOrFallbackClipboard final : public Clipboard {
 public:
  PortalOrFallbackClipboard(std::shared_ptr<RemoteDesktopAccess> remote, std::shared_ptr<Clipboard> fallback)
      : remote_(std::move(remote)), fallback_(std::move(fallback)) {}
  std::expected<std::unique_ptr<ClipboardHandle>, std::string> open() override {
    if (auto portal = remote_->clipboard()) return portal->open();
    if (fallback_) return fallback_->open();
    return std::unexpected(std::string("this desktop offers no clipboard to an application without the focus"));
  }

 private:
  std::shared_ptr<RemoteDesktopAccess> remote_;
  std::shared_ptr<Clipboard> fallback_;
};

// Background facts go to standard error, one line each: which way each
// facility works is the first thing to know when a paste does not arrive.
void note(const std::string& line) {
  std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
}

// The portal session's keys, where the desktop portal offers them.
std::shared_ptr<RemoteDesktopAccess> remote_desktop(const std::filesystem::path& consent_file, const std::string& app_id) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    note(fmt::format("Wayland: no session bus for the desktop portal: {}", error != nullptr ? error->message : "unknown"));
    g_clear_error(&error);
    return nullptr;
  }
  // Portals that identify host applications by their connection want to
  // know who asks before any other call.
  if (auto registered = portal::register_host_application(bus, app_id); !registered) {
    note(fmt::format("Wayland: the desktop portal does not know this application: {}", registered.error()));
  }
  std::shared_ptr<RemoteDesktopAccess> access;
  if (auto version = portal::interface_version(bus, kRemoteDesktopInterface)) {
    access = std::make_shared<RemoteDesktopAccess>(bus, consent_file);
    access->resume();
  } else {
    note(fmt::format("Wayland: no RemoteDesktop portal: {}", version.error()));
  }
  g_object_unref(bus);
  return access;
}

}  // namespace

WaylandSession open_wayland_session(const WaylandSessionOptions& options) {
  WaylandSession session;
  WaylandDesktopParts parts;
  if (!options.portals_only) {
    if (auto connection = WaylandConnection::connect()) {
      parts.connection = *connection;
    } else {
      note(fmt::format("Wayland: the compositor could not be reached: {}", connection.error()));
    }
  }
  if (parts.connection) {
    if (auto keyboard = WaylandVirtualKeyboard::create(parts.connection)) parts.keyboard = std::move(*keyboard);
    if (auto toplevels = WaylandToplevels::create(parts.connection)) parts.toplevels = std::move(*toplevels);
    if (auto clipboard = WaylandClipboard::create(parts.connection)) session.clipboard = std::move(*clipboard);
  }
  if (!parts.keyboard) parts.remote_desktop = remote_desktop(options.consent_file, options.app_id);

  session.paste_method = parts.keyboard         ? PasteMethod::VirtualKeyboard
                         : parts.remote_desktop ? PasteMethod::RemoteDesktop
                                                : PasteMethod::None;
  session.clipboard_method = session.clipboard ? ClipboardMethod::DataControl : ClipboardMethod::WindowFocus;
  if (!session.clipboard && parts.remote_desktop && parts.remote_desktop->offers_clipboard()) {
    session.clipboard = std::make_shared<PortalOrFallbackClipboard>(parts.remote_desktop, options.fallback_clipboard);
    session.clipboard_method = ClipboardMethod::Portal;
  }
  if (!session.clipboard) session.clipboard = options.fallback_clipboard;
  session.target_method = parts.toplevels ? PasteTargetMethod::ForeignToplevel : PasteTargetMethod::None;
  session.desktop = make_wayland_desktop(std::move(parts));
  return session;
}

}  // namespace dorvel
