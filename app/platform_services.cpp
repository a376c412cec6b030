#include "app/platform_services.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "audio/audio_input.hpp"
#include "core/app_info.hpp"
#include "core/desktop_profile.hpp"
#include "core/executable.hpp"
#include "delivery/clipboard.hpp"
#include "delivery/desktop.hpp"
#include "delivery/system_settings.hpp"
#include "overlay/focused_input_anchor.hpp"
#include "platform/linux/atspi_focus.hpp"
#include "platform/linux/autostart.hpp"
#include "platform/linux/desktop_settings.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "platform/wayland/portal_shortcuts.hpp"
#include "platform/wayland/session_kind.hpp"
#include "platform/wayland/wayland_clipboard_owner.hpp"
#include "platform/wayland/wayland_session.hpp"

namespace dorvel {

namespace {

// The name of the desktop, for the interface's advice on binding keys.
DesktopName desktop_name() {
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  std::string_view names = current != nullptr ? current : "";
  auto has = [&](std::string_view name) { return names.find(name) != std::string_view::npos; };
  if (has("GNOME")) return DesktopName::Gnome;
  if (has("KDE")) return DesktopName::Kde;
  if (has("Hyprland")) return DesktopName::Hyprland;
  if (has("sway") || std::getenv("SWAYSOCK") != nullptr) return DesktopName::Sway;
  return DesktopName::Other;
}

// The tests of the portal path run on a compositor that has the wlroots
// protocols; this leaves them unused, as GNOME and KDE lack them. Only the
// test command's builds read it.
bool wayland_portals_only() {
#if DORVEL_TEST_SETTINGS
  const char* value = std::getenv("DORVEL_TEST_WAYLAND_PORTALS_ONLY");
  return value != nullptr && std::string_view(value) == "1";
#else
  return false;
#endif
}

enum class PlatformRole {
  CommandLine,  // `dorvel invoke`: copied text is served by a process that outlives the command
  DesktopApp,   // the running application: its main loop serves the clipboard
};

void resolve_wayland(const AppHandle& app, const DesktopSession& desktop, PlatformRole role, Platform& platform) {
  WaylandSessionOptions options;
  options.app_id = app_info::kIdentifier;
  if (auto dir = app.app_data_dir()) options.consent_file = *dir / "remote-desktop-consent";
  options.portals_only = wayland_portals_only();
  options.fallback_clipboard = platform.clipboard;
  // Where the session has no clipboard of its own for an application
  // without the focus, an X11 owner under Xwayland serves the text, which
  // the compositor hands on to Wayland applications.
  bool xwayland_owner = false;
  if (desktop.x11_available) {
    if (auto self = executable_path()) {
      options.fallback_clipboard = make_clipboard_owner_process_clipboard(*self);
      xwayland_owner = true;
    }
  }
  WaylandSession session = open_wayland_session(options);
  if (session.desktop) platform.desktop = session.desktop;
  // A command's own clipboard would go with it: there the owner process
  // (data-control, else Xwayland) stays in place.
  if (session.clipboard && role == PlatformRole::DesktopApp) platform.clipboard = session.clipboard;
  if (session.clipboard_method == ClipboardMethod::WindowFocus && xwayland_owner) {
    session.clipboard_method = ClipboardMethod::Xwayland;
  }
  platform.profile->update([&](auto& methods) {
    methods.paste = session.paste_method;
    methods.clipboard = session.clipboard_method;
    methods.paste_target = session.target_method;
  });
}

// `platform` brings what the caller already has (the desktop application's
// main-loop clipboard, its profile); every other facility is resolved here,
// once, or left to its stand-in.
Platform resolve_platform(const AppHandle& app, PlatformRole role, Platform platform) {
  DesktopSession session = detect_desktop_session();
  platform.profile->update([&](auto& methods) {
    methods.session = session.kind == SessionKind::Wayland ? SessionMethod::Wayland
                      : session.kind == SessionKind::X11   ? SessionMethod::X11
                                                           : SessionMethod::None;
    methods.desktop = desktop_name();
  });

  // The sound server is reached lazily: a machine without one still starts,
  // and says so when asked.
  platform.audio_input = std::make_shared<PulseAudioInput>();
  platform.system_settings = std::make_shared<LinuxSystemSettings>();
  platform.accessibility = make_atspi_focus(session.kind == SessionKind::Wayland);
  platform.login_start = XdgAutostart::from_environment();
  // Without the shell's main loop, copied text is served by a process of
  // this binary that outlives the command.
  if (role == PlatformRole::CommandLine) {
    if (auto self = executable_path()) platform.clipboard = make_clipboard_owner_process_clipboard(*self);
  }

  if (session.kind == SessionKind::Wayland) {
    resolve_wayland(app, session, role, platform);
  } else if (session.kind == SessionKind::X11) {
    if (auto desktop = open_x11_desktop()) {
      platform.desktop = *desktop;
      platform.profile->update([](auto& methods) {
        methods.paste = PasteMethod::XTest;
        methods.paste_target = PasteTargetMethod::Ewmh;
      });
    }
  }
  return platform;
}

}  // namespace

Platform command_line_platform(const AppHandle& app) { return resolve_platform(app, PlatformRole::CommandLine, {}); }

Platform desktop_app_platform(const AppHandle& app, std::shared_ptr<Clipboard> main_loop_clipboard,
                              std::shared_ptr<DesktopProfile> profile) {
  Platform platform;
  platform.clipboard = std::move(main_loop_clipboard);
  platform.profile = std::move(profile);
  return resolve_platform(app, PlatformRole::DesktopApp, std::move(platform));
}

void wire_desktop_session(DesktopWiring& wiring) {
  DesktopSession session = detect_desktop_session();
  if (session.kind != SessionKind::Wayland) return;
  // A native Wayland client: under Xwayland the focus of native windows is
  // out of sight and keys reach X11 clients only.
  wiring.gdk_backends = "wayland,x11";
  // The desktop's GlobalShortcuts portal where it has one; elsewhere the
  // shortcut is a key binding of the desktop's own that runs `dorvel toggle`.
  wiring.make_global_shortcuts = [profile = wiring.profile](GlobalShortcuts::Listener listener)
      -> std::expected<std::shared_ptr<GlobalShortcuts>, std::string> {
    std::shared_ptr<GlobalShortcuts> shortcuts;
    GError* error = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
      if (auto portal = open_portal_shortcuts(bus, app_info::kIdentifier, listener)) {
        shortcuts = std::move(*portal);
      } else {
        std::string line = "Wayland: no global shortcuts portal: " + portal.error() + "\n";
        std::fputs(line.c_str(), stderr);
      }
      g_object_unref(bus);
    }
    g_clear_error(&error);
    ShortcutMethod method = shortcuts ? ShortcutMethod::Portal : ShortcutMethod::Command;
    if (!shortcuts) shortcuts = make_command_only_shortcuts();
    profile->update([&](auto& methods) { methods.shortcut = method; });
    return shortcuts;
  };
}

int run_clipboard_owner_process() {
  if (detect_desktop_session().kind == SessionKind::Wayland) {
    if (auto served = run_wayland_clipboard_owner()) return *served;
  }
  return run_clipboard_owner();
}

}  // namespace dorvel
