#include "platform/linux/shell/desktop_app.hpp"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "core/app_handle.hpp"
#include "core/app_info.hpp"
#include "core/desktop_profile.hpp"
#include "core/product_services.hpp"
#include "core/start_at_login.hpp"
#include "core/startup.hpp"
#include "core/try.hpp"
#include "core/window_config.hpp"
#include "core/windows.hpp"
#include "delivery/clipboard.hpp"
#include "models/catalogue_override.hpp"
#include "overlay/overlay_window.hpp"
#include "platform/linux/autostart.hpp"
#include "platform/linux/shell/appearance.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/shell/global_shortcuts.hpp"
#include "platform/linux/shell/monitors.hpp"
#include "platform/linux/shell/restart.hpp"
#include "platform/linux/shell/shell_windows.hpp"
#include "platform/linux/shell/tray.hpp"
#include "shell/bridge_router.hpp"
#include "storage/app_state_store.hpp"
#include "updates/updater.hpp"

namespace dorvel {

// Weak, like dorvel_build_version: a test links a build that says it has no
// development switches, to see what a release does with them.
extern "C" [[gnu::weak]] bool dorvel_development_switches() { return DORVEL_DEVELOPMENT_SWITCHES != 0; }

bool development_switches_built() { return dorvel_development_switches(); }

bool is_development_switch(std::string_view arg) { return arg == "--dev-server" || arg == "--automation"; }

bool is_desktop_flag(std::string_view arg) {
  return (is_development_switch(arg) && development_switches_built()) || arg == kStartHiddenFlag ||
         arg.starts_with(kModelCatalogueFlag);
}

namespace {

using shell::ShellWindows;

// Set for a run to measure what GL in the web views costs (bench/idle_memory.py).
constexpr const char* kWebviewGlVariable = "DORVEL_WEBVIEW_GL";

// The pages paint in software (shell_windows.cpp), yet left to themselves GTK
// and WebKit set up Mesa's GL in this process at start: GTK to pick GL-capable
// visuals, WebKit to look for DMA-BUF support and a render device for the web
// process. Mesa's software driver brings LLVM with it, tens of megabytes for
// nothing. Without a render device (/dev/null names none) and without DMA-BUF
// buffers WebKit asks EGL nothing here. Values set by the user win. Must run
// before the first thread, since it changes the environment.
//
// As a Wayland client, WebKitGTK 2.50 without a render device paints only the
// first frame of every web view but the first one (the overlay stayed an empty
// card): there the render device is left to WebKit.
void keep_gl_out_of_this_process(bool wayland_client) {
  ::setenv("GDK_GL", "disable", 0);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!wayland_client) ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
}

// Whether a Dorvel runs for this user: its application name on `bus` has an
// owner. The error is the bus's own text.
std::expected<bool, std::string> instance_running(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", app_info::kIdentifier), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (owner == nullptr) {
    std::string text = error->message;
    g_clear_error(&error);
    return std::unexpected(text);
  }
  gboolean running = FALSE;
  g_variant_get(owner, "(b)", &running);
  g_variant_unref(owner);
  return running != FALSE;
}

// The same on the session bus; no bus, no Dorvel to hand over to.
bool instance_running_on_session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (bus == nullptr) return false;
  auto running = instance_running(bus);
  g_object_unref(bus);
  return running.value_or(false);
}

// Why no display could be opened, from the variables that name one.
std::string missing_display_reason() {
  std::string named;
  for (const char* variable : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] == '\0') continue;
    named += fmt::format("{}{}={}", named.empty() ? "" : ", ", variable, value);
  }
  if (named.empty()) return "no display is set (neither WAYLAND_DISPLAY nor DISPLAY names one)";
  return fmt::format("no display could be opened ({})", named);
}

class DesktopApp final : public SetupFacilities {
 public:
  DesktopApp(bool dev_server, bool automation, bool webview_gl, bool hidden, std::vector<std::string> argv,
             DesktopWiring wiring)
      : events_(std::make_shared<ShellEventSink>()),
        app_(AppPaths::standard(), events_, std::move(wiring.state)),
        profile_(std::move(wiring.profile)),
        resolve_platform_(std::move(wiring.resolve_platform)),
        recording_active_(std::move(wiring.recording_active)),
        schedule_warmup_(std::move(wiring.schedule_warmup)),
        gdk_backends_(std::move(wiring.gdk_backends)),
        make_global_shortcuts_(std::move(wiring.make_global_shortcuts)),
        dev_server_(dev_server),
        automation_(automation),
        webview_gl_(webview_gl),
        hidden_(hidden),
        argv_(std::move(argv)) {
    // A restart is asked for from the window (after an update): the
    // restarted application shows it again.
    std::erase(argv_, std::string(kStartHiddenFlag));
  }

  int run() {
    // The composition root chose them for this session: on X11 the key
    // grabs, the input hint and the non-activating overlay are X11
    // facilities; in a Wayland session a native client sees the focus of
    // native windows, which Xwayland does not.
    gdk_set_allowed_backends(gdk_backends_.c_str());
    // A Wayland window's app id is GTK's program name: the desktop-file id
    // makes the compositor, its docks and the portals know the windows as
    // Dorvel's, and keeps them out of the paste targets.
    if (gdk_backends_.starts_with("wayland")) g_set_prgname(app_info::kIdentifier);
    // Title bars and window lists show the installed icon.
    gtk_window_set_default_icon_name(app_info::kIdentifier);
    char* args[] = {const_cast<char*>(argv_.empty() ? "dorvel" : argv_[0].c_str()), nullptr};
    // The name g_application_run would give the program, before GTK reads
    // it (an X11 window's class comes from it).
    if (g_get_prgname() == nullptr) {
      gchar* name = g_path_get_basename(args[0]);
      g_set_prgname(name);
      g_free(name);
    }
    // Left to itself, GTK ends the process with a bare warning when it
    // cannot open a display. A start that only hands over to the running
    // Dorvel needs none.
    if (!gtk_init_check(nullptr, nullptr) && !instance_running_on_session_bus()) {
      std::string line = fmt::format("{} could not start: {}\n", app_info::kProductName, missing_display_reason());
      std::fputs(line.c_str(), stderr);
      return 1;
    }
    application_ = gtk_application_new(app_info::kIdentifier, G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                       static_cast<DesktopApp*>(data)->on_activate();
                     }),
                     this);
    add_dictation_actions();
    int status = g_application_run(G_APPLICATION(application_), 1, args);
    int code = failed_ ? 1 : (windows_ ? windows_->exit_code() : status);
    if (router_) router_->stop(std::chrono::milliseconds(500));
    tray_.reset();
    appearance_.reset();
    // With the router go the key grabs, before the windows.
    router_.reset();
    windows_.reset();
    g_object_unref(application_);
    return code;
  }

  // SetupFacilities.
  std::expected<void, std::string> register_global_shortcuts() override {
    if (make_global_shortcuts_) {
      DORVEL_TRY_LET(auto shortcuts, make_global_shortcuts_(router_->shortcut_listener()));
      router_->set_global_shortcuts(std::move(shortcuts));
      return {};
    }
    auto shortcuts = std::make_shared<shell::X11GlobalShortcuts>(router_->shortcut_listener());
    DORVEL_TRY(shortcuts->start());
    router_->set_global_shortcuts(std::move(shortcuts));
    profile_->update([](auto& methods) { methods.shortcut = ShortcutMethod::Grab; });
    return {};
  }
  std::expected<void, std::string> register_updater() override {
    Installation installation = running_installation();
    // An update cut short by a crash left its download (up to 1 GiB) and
    // unpacking folder behind; nothing else would ever remove them.
    remove_update_leftovers(installation);
    router_->set_updater(std::make_shared<Updater>(
        UpdaterSettings{.services = product_services(),
                        .installation = std::move(installation),
                        .current_version = std::string(app_info::version())}));
    return {};
  }
  std::expected<void, std::string> register_process_restart() override { return {}; }
  std::expected<void, std::string> setup_tray() override {
    DORVEL_TRY_LET(auto tray, shell::setup_tray(app_, windows_, tray_status_));
    tray_ = std::move(tray);
    return {};
  }
  void configure_voice_overlay_window() override { dorvel::configure_voice_overlay_window(*windows_); }
  void schedule_whisper_server_warmup() override { schedule_warmup_(app_); }

 private:
  // `dorvel toggle` and its siblings, from key bindings of the desktop's own
  // settings where no application may take a global shortcut: each reaches
  // this instance over the session bus and goes to the main window's page,
  // which runs the dictation cycle.
  void add_dictation_actions() {
    for (const char* name : kDictationActions) {
      GSimpleAction* action = g_simple_action_new(name, nullptr);
      g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                         auto* self = static_cast<DesktopApp*>(data);
                         self->app_.emit_to(kMainWindowLabel, kDictationActionEvent,
                                            Json{{"action", g_action_get_name(G_ACTION(action))}});
                       }),
                       this);
      g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
      g_object_unref(action);
    }
  }

  void on_activate() {
    if (started_) {
      // A second launch of the application.
      handle_reopen(*windows_, recording_active_());
      return;
    }
    started_ = true;
    g_application_hold(G_APPLICATION(application_));
    // The pages are light or dark as the desktop prefers, from their first frame.
    appearance_ = shell::follow_desktop_appearance(
        [this](bool dark) { app_.emit(kDesktopThemeEvent, dark ? "dark" : "light"); });
    // Copied text is served by this process's own main loop for as long as
    // the application runs, unless the session has a better clipboard of its
    // own (Wayland's data-control), which the composition root puts in its
    // place.
    ShellPlatform platform = resolve_platform_(app_, make_gtk_main_loop_clipboard());
    tray_status_ = platform.tray_status;
    refresh_start_at_login(*platform.login_start);
    shell::ShellOptions options;
    options.dev_server = dev_server_;
    options.automation = automation_;
    options.webview_gl = webview_gl_;
    options.start_hidden = hidden_;
    if (auto dir = app_.app_data_dir()) options.data_dir = (*dir / "webview").string();
    windows_ = std::make_shared<ShellWindows>(
        application_, options, [this](const std::string& label, const std::string& page_token, std::string text) {
          if (router_) router_->on_message(label, page_token, text);
        });
    // The command table is built once the last facility it needs, the
    // windows, exists; the pages can call it only once they have loaded.
    auto dispatcher = std::make_shared<const Dispatcher>(platform.make_dispatcher(windows_));
    router_ = std::make_unique<BridgeRouter>(
        app_, std::move(dispatcher), windows_,
        ShellFacilities{.monitors = std::make_shared<shell::GdkMonitors>(
                            [windows = std::weak_ptr(windows_)](GdkWindow* toplevel) -> std::optional<shell::PlacedWindow> {
                              auto shell = windows.lock();
                              return shell ? shell->layer_origin(toplevel) : std::nullopt;
                            }),
                        .restart = std::make_shared<shell::ExecRestart>(argv_)});
    for (const auto& config : kWindowConfigs) windows_->create_window(config);
    record_overlay_method();
    events_->attach(windows_);
    if (auto ok = run_setup_hook(*this); !ok) {
      std::string line = fmt::format("{} could not start: {}\n", app_info::kProductName, ok.error());
      std::fputs(line.c_str(), stderr);
      failed_ = true;
      g_application_quit(G_APPLICATION(application_));
    }
  }

  void record_overlay_method() {
    GdkDisplay* display = gdk_display_get_default();
    bool wayland = display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
    bool layer = windows_->is_layer_surface(kOverlayWindowLabel);
    profile_->update([&](auto& methods) {
      methods.overlay = !wayland ? OverlayMethod::X11 : layer ? OverlayMethod::LayerShell : OverlayMethod::Window;
    });
  }

  // An entry written by another installation of Dorvel (the system package,
  // an older bundle) may start a program that is gone; the setting, not the
  // file, is what the user chose.
  void refresh_start_at_login(LoginStart& login) {
    auto saved = load_app_state(app_);
    if (!saved || !saved->start_at_login) return;
    if (auto applied = login.apply(true); !applied) {
      std::string line = fmt::format("start at login not refreshed: {}\n", applied.error());
      std::fputs(line.c_str(), stderr);
    }
  }

  std::shared_ptr<ShellEventSink> events_;
  AppHandle app_;
  std::shared_ptr<DesktopProfile> profile_;
  std::function<ShellPlatform(const AppHandle&, std::shared_ptr<Clipboard>)> resolve_platform_;
  std::function<bool()> recording_active_;
  std::function<void(const AppHandle&)> schedule_warmup_;
  std::string gdk_backends_;
  std::function<std::expected<std::shared_ptr<GlobalShortcuts>, std::string>(GlobalShortcuts::Listener)>
      make_global_shortcuts_;
  bool dev_server_;
  bool automation_;
  bool webview_gl_;
  bool hidden_;
  std::vector<std::string> argv_;
  GtkApplication* application_ = nullptr;
  bool started_ = false;
  bool failed_ = false;
  std::shared_ptr<ShellWindows> windows_;
  std::unique_ptr<BridgeRouter> router_;
  std::shared_ptr<TrayStatus> tray_status_ = std::make_shared<TrayStatus>();
  std::unique_ptr<shell::Tray> tray_;
  std::unique_ptr<shell::DesktopAppearance> appearance_;
};

}  // namespace

std::expected<void, std::string> send_dictation_action(std::string_view action) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = fmt::format("{} cannot be reached: no session bus ({})", app_info::kProductName,
                                   error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return std::unexpected(text);
  }
  // Asked first, so that a key binding pressed while Dorvel is not running
  // says so instead of waiting for a reply that never comes.
  auto running = instance_running(bus);
  std::expected<void, std::string> result;
  if (!running) {
    result = std::unexpected(fmt::format("{} cannot be reached: {}", app_info::kProductName, running.error()));
  } else {
    if (!*running) {
      result = std::unexpected(fmt::format("{} is not running: start it first (it then waits in the tray)",
                                           app_info::kProductName));
    } else {
      // The GApplication action interface on the application's object path
      // ("app.dorvel.Dorvel" lives at "/app/dorvel/Dorvel").
      std::string path = "/" + std::string(app_info::kIdentifier);
      std::replace(path.begin(), path.end(), '.', '/');
      GVariantBuilder parameters, platform_data;
      g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
      g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
      std::string name(action);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, app_info::kIdentifier, path.c_str(), "org.gtk.Actions", "Activate",
          g_variant_new("(sava{sv})", name.c_str(), &parameters, &platform_data), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, &error);
      if (reply == nullptr) {
        result = std::unexpected(fmt::format("{} did not take \"{}\": {}", app_info::kProductName, name, error->message));
      } else {
        g_variant_unref(reply);
      }
    }
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return result;
}

int run_desktop_app(std::span<const std::string_view> args, std::vector<std::string> argv, DesktopWiring wiring) {
  const char* gl = std::getenv(kWebviewGlVariable);
  const bool webview_gl = gl != nullptr && std::string_view(gl) == "1";
  if (!webview_gl) keep_gl_out_of_this_process(wiring.gdk_backends.starts_with("wayland"));
  bool dev_server = false, automation = false, hidden = false;
  for (auto arg : args) {
#if DORVEL_DEVELOPMENT_SWITCHES
    if (arg == "--dev-server") dev_server = true;
    if (arg == "--automation") automation = true;
#endif
    if (arg == kStartHiddenFlag) hidden = true;
  }
  DesktopApp app(dev_server, automation, webview_gl, hidden, std::move(argv), std::move(wiring));
  return app.run();
}

}  // namespace dorvel
