#include "platform/linux/shell/desktop_app.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app_handle.hpp"
#include "core/app_info.hpp"
#include "core/bridge_protocol.hpp"
#include "core/command_thread.hpp"
#include "core/product_services.hpp"
#include "core/start_at_login.hpp"
#include "core/startup.hpp"
#include "core/windows.hpp"
#include "delivery/clipboard.hpp"
#include "models/catalogue_override.hpp"
#include "overlay/overlay_window.hpp"
#include "platform/linux/autostart.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_thread.hpp"
#include "platform/linux/shell/global_shortcuts.hpp"
#include "platform/linux/shell/monitors.hpp"
#include "platform/linux/shell/restart.hpp"
#include "platform/linux/shell/shell_windows.hpp"
#include "platform/linux/shell/tray.hpp"
#include "storage/app_state_store.hpp"
#include "updates/updater.hpp"

namespace dorvel {

bool is_desktop_flag(std::string_view arg) {
  return arg == "--dev-server" || arg == "--automation" || arg == kStartHiddenFlag ||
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
void keep_gl_out_of_this_process() {
  ::setenv("GDK_GL", "disable", 0);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", 0);
}

// Events from the core go to the pages; until the windows exist they have
// nowhere to go and are dropped.
class WindowEventSink final : public EventSink {
 public:
  void attach(std::weak_ptr<ShellWindows> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  void emit(std::string_view event, const Json& payload) override { send(std::nullopt, bridge_event(event, payload)); }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    send(std::string(label), bridge_event(event, payload));
  }

 private:
  void send(std::optional<std::string> label, Json message) {
    std::weak_ptr<ShellWindows> target;
    {
      std::lock_guard lock(mutex_);
      target = windows_;
    }
    auto deliver = [target, label = std::move(label), message = std::move(message)] {
      auto windows = target.lock();
      if (!windows) return;
      if (label) {
        windows->deliver(*label, message);
      } else {
        windows->deliver_all(message);
      }
    };
    if (gtk_thread::is_gtk_thread()) {
      deliver();
    } else {
      gtk_thread::post(std::move(deliver));
    }
  }
  std::mutex mutex_;
  std::weak_ptr<ShellWindows> windows_;
};

class DesktopApp final : public SetupFacilities {
 public:
  DesktopApp(bool dev_server, bool automation, bool webview_gl, bool hidden, std::vector<std::string> argv,
             DesktopWiring wiring)
      : events_(std::make_shared<WindowEventSink>()),
        app_(AppPaths::standard(), events_, std::move(wiring.state)),
        dispatcher_(std::make_shared<Dispatcher>(std::move(wiring.dispatcher))),
        install_platform_services_(std::move(wiring.install_platform_services)),
        recording_active_(std::move(wiring.recording_active)),
        schedule_warmup_(std::move(wiring.schedule_warmup)),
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
    // Key grabs, the input hint and the non-activating overlay are X11
    // facilities; under Wayland, XWayland provides them.
    gdk_set_allowed_backends("x11");
    // Title bars and window lists show the installed icon.
    gtk_window_set_default_icon_name(app_info::kIdentifier);
    application_ = gtk_application_new(app_info::kIdentifier, G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                       static_cast<DesktopApp*>(data)->on_activate();
                     }),
                     this);
    char* args[] = {const_cast<char*>(argv_.empty() ? "dorvel" : argv_[0].c_str()), nullptr};
    int status = g_application_run(G_APPLICATION(application_), 1, args);
    int code = failed_ ? 1 : (windows_ ? windows_->exit_code() : status);
    if (updater_) updater_->cancel();
    if (update_worker_.joinable()) update_worker_.join();
    commands_.stop(std::chrono::milliseconds(500));
    tray_.reset();
    shortcuts_.reset();
    windows_.reset();
    g_object_unref(application_);
    return code;
  }

  // SetupFacilities.
  std::expected<void, std::string> register_global_shortcuts() override {
    shortcuts_ = std::make_unique<shell::GlobalShortcuts>(
        [this](const std::string& label, const std::string& accelerator, bool pressed) {
          if (windows_) windows_->deliver(label, bridge_shortcut(accelerator, pressed));
        });
    return shortcuts_->start();
  }
  std::expected<void, std::string> register_updater() override {
    updater_ = std::make_shared<Updater>(
        UpdaterSettings{.services = product_services(),
                        .installation = running_installation(),
                        .current_version = std::string(app_info::version())});
    return {};
  }
  std::expected<void, std::string> register_process_restart() override { return {}; }
  std::expected<void, std::string> setup_tray() override {
    auto tray = shell::setup_tray(app_);
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
  }
  void configure_voice_overlay_window() override { dorvel::configure_voice_overlay_window(app_); }
  void schedule_whisper_server_warmup() override { schedule_warmup_(app_); }

 private:
  void on_activate() {
    if (started_) {
      // A second launch of the application.
      handle_reopen(app_, recording_active_());
      return;
    }
    started_ = true;
    g_application_hold(G_APPLICATION(application_));
    install_platform_services_(app_);
    refresh_start_at_login();
    // Copied text is served by this process's own main loop for as long as
    // the application runs.
    app_.services().put<Clipboard>(make_gtk_main_loop_clipboard());
    shell::ShellOptions options;
    options.dev_server = dev_server_;
    options.automation = automation_;
    options.webview_gl = webview_gl_;
    options.start_hidden = hidden_;
    if (auto dir = app_.app_data_dir()) options.data_dir = (*dir / "webview").string();
    windows_ = std::make_shared<ShellWindows>(
        application_, options, [this](const std::string& label, const std::string& page_token, std::string text) {
          on_message(label, page_token, text);
        });
    windows_->create_windows();
    app_.services().put<WindowHost>(windows_);
    events_->attach(windows_);
    if (auto ok = run_setup_hook(*this); !ok) {
      std::string line = fmt::format("{} could not start: {}\n", app_info::kProductName, ok.error());
      std::fputs(line.c_str(), stderr);
      failed_ = true;
      g_application_quit(G_APPLICATION(application_));
    }
  }

  // An entry written by another installation of Dorvel (the system package,
  // an older bundle) may start a program that is gone; the setting, not the
  // file, is what the user chose.
  void refresh_start_at_login() {
    auto saved = load_app_state(app_);
    if (!saved || !saved->start_at_login) return;
    auto login = app_.service<LoginStart>();
    if (!login) return;
    if (auto applied = login->apply(true); !applied) {
      std::string line = fmt::format("start at login not refreshed: {}\n", applied.error());
      std::fputs(line.c_str(), stderr);
    }
  }

  void reply(const std::string& label, std::int64_t id, const std::expected<Json, std::string>& result) {
    windows_->deliver(label, bridge_reply(id, result));
  }

  void on_message(const std::string& label, const std::string& page_token, const std::string& text) {
    auto parsed = parse_bridge_message(text, page_token);
    if (!parsed) {
      if (parsed.error().id) reply(label, *parsed.error().id, std::unexpected(parsed.error().error));
      return;
    }
    // This runs on the GTK thread: whatever a request throws (memory
    // exhausted, say) becomes its reply rather than the end of the
    // application, and the page's promise is settled either way.
    try {
      handle(label, *parsed);
    } catch (const std::exception& error) {
      reply(label, parsed->id, std::unexpected(fmt::format("Bridge request failed: {}", error.what())));
    }
  }

  void handle(const std::string& label, const BridgeRequest& request) {
    switch (request.kind) {
      case BridgeKind::Invoke:
        return invoke(label, request);
      case BridgeKind::Emit: {
        Json payload = request.body.contains("payload") ? request.body["payload"] : Json(nullptr);
        if (auto target = request.optional_text("target")) {
          windows_->deliver(*target, bridge_event(request.text("event"), payload));
        } else {
          windows_->deliver_all(bridge_event(request.text("event"), payload));
        }
        return reply(label, request.id, Json(nullptr));
      }
      case BridgeKind::Window:
        return reply(label, request.id,
                     windows_->window_op(label, request.optional_text("label"), request.text("op"), request.args()));
      case BridgeKind::Monitors: {
        std::string op = request.text("op");
        Json value = op == "primary"          ? shell::primary_monitor()
                     : op == "all"            ? shell::all_monitors()
                     : op == "cursorPosition" ? shell::cursor_position()
                                              : shell::monitor_at(request.body["x"].get<double>(),
                                                                  request.body["y"].get<double>());
        return reply(label, request.id, value);
      }
      case BridgeKind::App: {
        std::string op = request.text("op");
        std::string value = op == "name"      ? app_info::kProductName
                            : op == "version" ? std::string(app_info::version())
                                              : app_info::kIdentifier;
        return reply(label, request.id, Json(value));
      }
      case BridgeKind::Shortcut:
        return reply(label, request.id, shortcut(label, request));
      case BridgeKind::Updater:
        return update(label, request);
      case BridgeKind::Process: {
        // After an update the new version is what starts.
        auto installed = updater_ ? updater_->installed_executable() : std::nullopt;
        auto restarted = installed ? shell::restart_process(argv_, installed->string()) : shell::restart_process(argv_);
        return reply(label, request.id, restarted ? Json(nullptr) : std::expected<Json, std::string>(
                                                                        std::unexpected(restarted.error())));
      }
    }
  }

  std::expected<Json, std::string> shortcut(const std::string& label, const BridgeRequest& request) {
    if (!shortcuts_) return std::unexpected(std::string("Global shortcuts are not available"));
    std::string op = request.text("op");
    std::string accelerator = request.text("accelerator");
    if (op == "isRegistered") {
      auto registered = shortcuts_->is_registered(accelerator);
      if (!registered) return std::unexpected(registered.error());
      return Json(*registered);
    }
    auto done = op == "register" ? shortcuts_->register_shortcut(label, accelerator) : shortcuts_->unregister(accelerator);
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
  }

  // A check or an install takes seconds to minutes, so it runs on a worker of
  // its own: commands and windows stay responsive meanwhile. One at a time,
  // and for the main window only, whose updates panel is the only caller.
  void update(const std::string& label, const BridgeRequest& request) {
    if (label != kMainWindowLabel) {
      return reply(label, request.id, std::unexpected(std::string("The updater is available to the main window only")));
    }
    if (!updater_ || update_busy_.exchange(true)) {
      return reply(label, request.id, std::unexpected(std::string("An update check or install is already running")));
    }
    if (update_worker_.joinable()) update_worker_.join();
    std::weak_ptr<ShellWindows> windows = windows_;
    update_worker_ = std::thread([this, updater = updater_, windows, label, id = request.id, op = request.text("op")] {
      auto deliver = [windows, label](Json message) {
        gtk_thread::post([windows, label, message = std::move(message)] {
          if (auto target = windows.lock()) target->deliver(label, message);
        });
      };
      std::expected<Json, std::string> result;
      if (op == "check") {
        result = updater->check();
      } else {
        auto done = updater->download_and_install([&](const Json& event) { deliver(bridge_updater_event(id, event)); });
        if (done) {
          result = Json(nullptr);
        } else {
          result = std::unexpected(done.error());
        }
      }
      update_busy_ = false;
      deliver(bridge_reply(id, result));
    });
  }

  // Commands run on the command thread, one at a time in arrival order; the
  // reply is handed back to the GTK thread for the page.
  void invoke(const std::string& label, const BridgeRequest& request) {
    std::weak_ptr<ShellWindows> windows = windows_;
    commands_.post([app = app_, dispatcher = dispatcher_, windows, label, id = request.id,
                    command = request.text("command"), args = request.args()] {
      dispatcher->dispatch(app, command, args, [windows, label, id](CommandResult result) {
        gtk_thread::post([windows, label, id, message = bridge_reply(id, result)] {
          if (auto target = windows.lock()) target->deliver(label, message);
        });
      });
    });
  }

  std::shared_ptr<WindowEventSink> events_;
  AppHandle app_;
  std::shared_ptr<Dispatcher> dispatcher_;
  std::function<void(const AppHandle&)> install_platform_services_;
  std::function<bool()> recording_active_;
  std::function<void(const AppHandle&)> schedule_warmup_;
  bool dev_server_;
  bool automation_;
  bool webview_gl_;
  bool hidden_;
  std::vector<std::string> argv_;
  GtkApplication* application_ = nullptr;
  bool started_ = false;
  bool failed_ = false;
  std::shared_ptr<ShellWindows> windows_;
  std::unique_ptr<shell::GlobalShortcuts> shortcuts_;
  std::unique_ptr<shell::Tray> tray_;
  std::shared_ptr<Updater> updater_;
  std::atomic<bool> update_busy_{false};
  std::thread update_worker_;
  CommandThread commands_;
};

}  // namespace

int run_desktop_app(std::span<const std::string_view> args, std::vector<std::string> argv, DesktopWiring wiring) {
  const char* gl = std::getenv(kWebviewGlVariable);
  const bool webview_gl = gl != nullptr && std::string_view(gl) == "1";
  if (!webview_gl) keep_gl_out_of_this_process();
  bool dev_server = false, automation = false, hidden = false;
  for (auto arg : args) {
    if (arg == "--dev-server") dev_server = true;
    if (arg == "--automation") automation = true;
    if (arg == kStartHiddenFlag) hidden = true;
    if (arg.starts_with(kModelCatalogueFlag)) {
      // Before the first thread: every later lookup sees the same catalogue.
      auto loaded = load_model_catalogue_override(std::string(arg.substr(kModelCatalogueFlag.size())));
      if (!loaded) {
        std::string line = fmt::format("{} could not start: {}\n", app_info::kProductName, loaded.error());
        std::fputs(line.c_str(), stderr);
        return 1;
      }
    }
  }
  DesktopApp app(dev_server, automation, webview_gl, hidden, std::move(argv), std::move(wiring));
  return app.run();
}

}  // namespace dorvel
