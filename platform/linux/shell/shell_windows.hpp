#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/window_config.hpp"
#include "core/windows.hpp"
#include "platform/linux/shell/monitors.hpp"
#include "shell/shell_host.hpp"

namespace dorvel::shell {

struct ShellOptions {
  // Load the interface from the Vite development server instead of the
  // compiled-in bundle.
  bool dev_server = false;
  // Started by WebKitWebDriver: the main view is handed to the automation
  // session.
  bool automation = false;
  // The main window stays hidden (started at login, into the tray); its page
  // loads all the same, so the shortcut works from the start.
  bool start_hidden = false;
  // Website data (local storage) of the pages.
  std::string data_dir;
  // Let WebKit composite the overlay with GL and load every page at start,
  // as earlier builds did; only for measuring what that costs.
  bool webview_gl = false;
};

// The application's windows and their web views, as the GTK/WebKitGTK
// shell host. Created once on the GTK thread and never re-created. A window
// that starts hidden loads its page when it is first shown; until the page
// has loaded, what is sent to it waits.
class ShellWindows final : public ShellHost {
 public:
  // `on_message` hears every message a page of the application's origin
  // posts to the bridge, with the secret that window's bridge script was
  // given (messages must carry it; see parse_bridge_message).
  ShellWindows(GtkApplication* application, ShellOptions options, MessageHandler on_message);
  ~ShellWindows() override;
  ShellWindows(const ShellWindows&) = delete;
  ShellWindows& operator=(const ShellWindows&) = delete;

  // The origin whose pages get the bridge.
  const std::string& origin() const { return origin_; }

  // WindowHost: any thread.
  bool has_window(std::string_view label) override;
  bool show(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool wait_until_hidden(std::string_view label, std::chrono::milliseconds limit) override;
  void exit(int code) override;
  bool set_focusable(std::string_view label, bool focusable) override;
  bool make_non_activating(std::string_view label) override;

  // ShellHost: the GTK thread, but for post().
  void create_window(const WindowConfig& config) override;
  std::vector<std::string> window_labels() const override;
  void deliver(std::string_view label, const Json& message) override;
  void change_window(std::string_view label, const WindowChange& change) override;
  WindowAnswer query_window(std::string_view label, WindowQuery query) override;
  void post(std::function<void()> work) override;

  // GTK thread.
  GtkWindow* gtk_window(std::string_view label) const;
  // Whether the window was made a layer-shell surface (Wayland).
  bool is_layer_surface(std::string_view label) const;
  // The layer surface of ours the pointer's positions are relative to (the
  // one that is `toplevel`, or, with none under the pointer, the one a held
  // button keeps it on) and where it is shown; nullopt for other windows,
  // whose place the display knows.
  std::optional<PlacedWindow> layer_origin(GdkWindow* toplevel) const;
  WebKitWebView* web_view(std::string_view label) const;
  int exit_code() const { return exit_code_; }

 private:
  struct Window;
  Window* find(std::string_view label) const;
  void create_view(Window& window);
  std::string content_uri(const WindowConfig& config) const;

  GtkApplication* application_;
  ShellOptions options_;
  MessageHandler on_message_;
  std::string origin_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  int exit_code_ = 0;
};

}  // namespace dorvel::shell
