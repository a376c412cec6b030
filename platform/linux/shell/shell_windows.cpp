#include "platform/linux/shell/shell_windows.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/app_bundle.hpp"
#include "core/app_info.hpp"
#include "core/bridge_protocol.hpp"
#include "core/product_services.hpp"
#include "core/window_ops.hpp"
#include "platform/linux/gtk_thread.hpp"
#include "platform/linux/shell/app_scheme.hpp"
#include "platform/linux/shell/overlay_layer_shell.hpp"
#include "platform/linux/shell/overlay_x11.hpp"
#include "platform/linux/shell/window_unmap.hpp"
#include "shell/bridge_script.hpp"
#include "shell/page_channel.hpp"

namespace dorvel::shell {

struct ShellWindows::Window {
  ShellWindows* owner = nullptr;
  const WindowConfig* config = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // The page loads when the window is first shown (at once for a window that
  // starts visible); its bridge exists once it has loaded or has spoken to us.
  bool page_loaded = false;
  std::unique_ptr<PageChannel> channel;
  bool always_on_top = false;
  bool minimized = false;
  bool fullscreen = false;
  std::optional<std::pair<int, int>> last_position;
  // Where the window was when it was last hidden. A hidden X window is
  // forgotten by the window manager, which places it anew when it is mapped
  // again; putting it back here keeps it where the user left it.
  std::optional<std::pair<int, int>> position_before_hide;
  // A layer-shell surface (the overlay on a Wayland compositor that has the
  // layer shell) is placed by margins within one output, and nobody reports
  // its position: it is where it was last put (logical desktop pixels).
  //
  // Its client sees the pointer only relative to the surface, and a move
  // takes effect a frame or more later; a drag that moved the surface under
  // the pointer would read those stale relative positions as the pointer's
  // own motion and run away. While a button is held on it, moves are kept
  // (`layer_place`) and made when the button goes up; until then the
  // surface stays where it is (`layer_shown`), which is what the pointer's
  // positions are relative to.
  bool layer_surface = false;
  std::optional<std::pair<int, int>> layer_place;
  std::optional<std::pair<int, int>> layer_shown;
  bool button_held = false;

  // GTK thread.
  void hide() {
    GtkWidget* widget = GTK_WIDGET(window);
    if (gtk_widget_get_visible(widget) && !layer_surface) {
      int x = 0, y = 0;
      gtk_window_get_position(window, &x, &y);
      position_before_hide = std::pair{x, y};
    }
    gtk_widget_hide(widget);
  }
  void show() {
    if (!page_loaded) load_page();
    GtkWidget* widget = GTK_WIDGET(window);
    if (!gtk_widget_get_visible(widget) && position_before_hide) {
      gtk_window_move(window, position_before_hide->first, position_before_hide->second);
    }
    gtk_widget_show(widget);
  }
  void move(int x, int y) {
    // An explicit place wins over the one remembered at the last hide.
    position_before_hide.reset();
    if (!layer_surface) return gtk_window_move(window, x, y);
    layer_place = std::pair{x, y};
    if (!button_held) place_layer();
  }
  void place_layer() {
    if (!layer_place || layer_place == layer_shown) return;
    auto [x, y] = *layer_place;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(window)), x, y);
    GdkRectangle output{};
    if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &output);
    place_layer_overlay_at(window, monitor, x - output.x, y - output.y);
    layer_shown = layer_place;
    // A compositor moves a layer surface without telling its client.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    owner->deliver(label, bridge_window_event("moved", window_answer_json(WindowPoint{x * scale, y * scale})));
  }
  bool page_is_ours() const;
  void load_page();
  void run_script_now(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
};

namespace {

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// The frame's top-left corner in physical desktop pixels.
std::pair<int, int> outer_position(GtkWindow* window) {
  int scale = scale_of(window);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    return {x * scale, y * scale};
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  return {frame.x * scale, frame.y * scale};
}

bool page_is_ours(WebKitWebView* view, const std::string& origin) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && uri_has_origin(uri, origin);
}

// A transparent window drawn as its backdrop's card: the page, painted over
// an opaque backdrop, is cut to the card's rounded shape and laid over the
// desktop at the card's opacity. WebKitGTK's software painting blends each
// update over the frame before it instead of replacing it (its Skia bitmap
// paint ignores the copy operator the backing store asks for), so any pixel a
// page paints translucent keeps a trace of every earlier frame there; opaque
// pixels replace. The window itself is cleared first, so nothing of its own
// earlier frames shows through either.
gboolean draw_card(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const auto* backdrop = static_cast<const WindowBackdrop*>(data);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child == nullptr) return TRUE;
  cairo_push_group(cr);
  gtk_container_propagate_draw(GTK_CONTAINER(widget), child, cr);
  cairo_pop_group_to_source(cr);
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  const double r = std::min({static_cast<double>(backdrop->corner_radius), width / 2, height / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, width - r, height - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, height - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_clip(cr);
  cairo_paint_with_alpha(cr, backdrop->opacity);
  return TRUE;
}

// Certificates the test settings name are accepted for the product's host
// (the tests' own HTTPS server). Release builds never set any.
void trust_test_certificates(WebKitWebContext* context) {
  const ProductServices& services = product_services();
  if (services.trusted_certificates.empty() || services.origin.empty()) return;
  std::string host = services.origin.substr(std::string_view("https://").size());
  host = host.substr(0, host.find(':'));
  GError* error = nullptr;
  GList* certificates = g_tls_certificate_list_new_from_file(services.trusted_certificates.c_str(), &error);
  if (error != nullptr) {
    g_printerr("Test certificates not loaded: %s\n", error->message);
    g_error_free(error);
    return;
  }
  for (GList* item = certificates; item != nullptr; item = item->next) {
    webkit_web_context_allow_tls_certificate_for_host(context, G_TLS_CERTIFICATE(item->data), host.c_str());
  }
  g_list_free_full(certificates, g_object_unref);
}

}  // namespace

void ShellWindows::Window::load_page() {
  page_loaded = true;
  webkit_web_view_load_uri(view, owner->content_uri(*config).c_str());
}

bool ShellWindows::Window::page_is_ours() const { return dorvel::shell::page_is_ours(view, owner->origin_); }

namespace {

std::string current_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  bool dark = prefer_dark || (theme != nullptr && g_str_has_suffix(theme, "-dark")) ||
              (theme != nullptr && g_str_has_suffix(theme, ":dark"));
  g_free(theme);
  return dark ? "dark" : "light";
}

}  // namespace

ShellWindows::ShellWindows(GtkApplication* application, ShellOptions options, MessageHandler on_message)
    : application_(application), options_(std::move(options)), on_message_(std::move(on_message)),
#if DORVEL_DEVELOPMENT_SWITCHES
      origin_(options_.dev_server ? kDevServerOrigin : kAppOrigin) {
#else
      // A release has no development server to load from, not even as a
      // text in the binary.
      origin_(kAppOrigin) {
#endif
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + app_info::kIdentifier;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options_.data_dir.empty() ? nullptr : options_.data_dir.c_str(),
      "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One page that stays loaded: no back-forward or page cache to speak of.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context_);
  trust_test_certificates(context_);
#if DORVEL_DEVELOPMENT_SWITCHES
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto* self = static_cast<ShellWindows*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app_info::kProductName);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          return static_cast<ShellWindows*>(data)->web_view(kMainWindowLabel);
                                        }),
                                        data);
                       (void)self;
                     }),
                     this);
  }
#endif
}

// The windows live as long as the process: they belong to the application
// object and go with it, so nothing is torn down here.
ShellWindows::~ShellWindows() = default;

std::string ShellWindows::content_uri(const WindowConfig& config) const {
  std::string content = config.content;
  if (!content.starts_with('/')) content = "/" + content;
  return origin_ + content;
}

void ShellWindows::create_window(const WindowConfig& config) {
  auto window = std::make_unique<Window>();
  window->owner = this;
  window->config = &config;
  window->label = config.label;
  Window* self = window.get();

  GtkWindow* gtk = GTK_WINDOW(gtk_application_window_new(application_));
  self->window = gtk;
  // On a Wayland compositor with the layer shell the overlay becomes a layer
  // surface, above every window and never given the keyboard; that has to be
  // settled before the window is realized. Elsewhere it stays a window that
  // takes no focus (below).
  if (!config.focusable && config.always_on_top) self->layer_surface = make_layer_overlay(gtk);
  gtk_window_set_title(gtk, config.title);
  gtk_window_set_role(gtk, config.label);
  gtk_window_set_default_size(gtk, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!config.resizable) {
    // A fixed-size window: GTK sizes it to its content, so the content asks
    // for exactly the configured size.
    gtk_window_set_resizable(gtk, FALSE);
  }
  gtk_window_set_deletable(gtk, config.closable);
  gtk_window_set_decorated(gtk, config.decorations);
  gtk_window_set_accept_focus(gtk, config.focusable);
  gtk_window_set_focus_on_map(gtk, config.focused);
  gtk_window_set_keep_above(gtk, config.always_on_top);
  self->always_on_top = config.always_on_top;
  if (config.all_workspaces) gtk_window_stick(gtk);
  gtk_window_set_skip_taskbar_hint(gtk, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk, config.skip_taskbar);
  if (!config.focusable) gtk_window_set_type_hint(gtk, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(gtk));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(gtk), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(gtk), TRUE);
    g_signal_connect(gtk, "draw", G_CALLBACK(draw_card), const_cast<WindowBackdrop*>(&config.backdrop));
  }

  // A close hides: the window and its page survive, and the tray brings
  // them back.
  g_signal_connect(gtk, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Window*>(data)->hide();
                     return TRUE;
                   }),
                   self);
  g_signal_connect(gtk, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* self = static_cast<Window*>(data);
                     self->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     self->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                     if (event->changed_mask & GDK_WINDOW_STATE_ABOVE) {
                       self->always_on_top = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
                     }
                     return FALSE;
                   }),
                   self);
  g_signal_connect(gtk, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
                     auto* self = static_cast<Window*>(data);
                     // A Wayland client never learns where the compositor put
                     // its windows (GTK says 0, 0); a layer surface is where
                     // it was put, and says so itself (move).
                     if (self->layer_surface || GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(self->window)))) {
                       return FALSE;
                     }
                     auto position = outer_position(self->window);
                     if (self->last_position != position) {
                       self->last_position = position;
                       Json point = window_answer_json(WindowPoint{position.first, position.second});
                       self->owner->deliver(self->label, bridge_window_event("moved", point));
                     }
                     return FALSE;
                   }),
                   self);
  g_signal_connect(gtk, "notify::is-active", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     auto* self = static_cast<Window*>(data);
                     self->owner->deliver(self->label,
                                          bridge_window_event("focus", bool(gtk_window_is_active(self->window))));
                   }),
                   self);

  windows_.push_back(std::move(window));
  create_view(*self);
  if (self->layer_surface) {
    // Seen before the page sees them (and whether or not it takes them).
    auto button = +[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
      auto* self = static_cast<Window*>(data);
      if (event->type == GDK_BUTTON_PRESS) self->button_held = true;
      if (event->type == GDK_BUTTON_RELEASE) {
        self->button_held = false;
        self->place_layer();
      }
      return FALSE;
    };
    g_signal_connect(self->view, "button-press-event", G_CALLBACK(button), self);
    g_signal_connect(self->view, "button-release-event", G_CALLBACK(button), self);
  }
  gtk_widget_realize(GTK_WIDGET(gtk));
  // A hidden window's page costs memory (its document, script heap and
  // painting) for as long as nobody looks at it, so it waits for the first
  // show. The empty web view costs nothing measurable and is made now: added
  // to a window about to be mapped, it made the window manager drop the
  // position the window was just given now and then.
  if (config.visible || options_.webview_gl) self->load_page();
  // Started hidden (at login), the main window's page still loads: it is
  // what answers Control+Space.
  const bool kept_hidden = options_.start_hidden && std::string_view(config.label) == kMainWindowLabel;
  if (config.visible && !kept_hidden) gtk_widget_show(GTK_WIDGET(gtk));
}

void ShellWindows::create_view(Window& window) {
  const WindowConfig& config = *window.config;
  Window* self = &window;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge exists only in pages of the application's own origin.
  std::string allow = origin_ + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  self->channel = std::make_unique<PageChannel>(PageChannel::Page{
      .is_ours = [self] { return self->page_is_ours(); },
      .run_script = [self](const std::string& script) { self->run_script_now(script); },
  });
  // Pages from the development server run under that server's own policy,
  // which names no product origin: they send no usage events.
  std::string script =
      bridge_script(config.label, self->channel->token(), options_.dev_server ? "" : product_services().origin);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-received::dorvel",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     auto* self = static_cast<Window*>(data);
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     if (!jsc_value_is_string(value)) return;
                     if (!self->channel->accept_message()) return;
                     gchar* text = jsc_value_to_string(value);
                     std::string message(text);
                     g_free(text);
                     self->owner->on_message_(self->label, self->channel->token(), std::move(message));
                   }),
                   self);
  webkit_user_content_manager_register_script_message_handler(content, "dorvel");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options_.dev_server);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Software painting for every page: the pages are light, GL compositing
  // would only add Mesa's work and memory (LLVM with it), and the transparent
  // overlay paints correctly without it (draw_card).
  webkit_settings_set_hardware_acceleration_policy(settings, options_.webview_gl && config.transparent
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const bool automated = options_.automation && std::string_view(config.label) == kMainWindowLabel;
  GtkWidget* view = nullptr;
  Window* first = windows_.front().get();
  if (first == self) {
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                   "settings", settings, "is-controlled-by-automation", automated, nullptr));
  } else {
    // Later pages share the first one's web process: one process for the
    // whole interface instead of one per window.
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first->view, "user-content-manager",
                                   content, "settings", settings, "is-controlled-by-automation", automated, nullptr));
  }
  g_object_unref(settings);
  g_object_unref(content);
  self->view = WEBKIT_WEB_VIEW(view);
  if (config.transparent) {
    // Opaque: the card's translucency is the window's (draw_card).
    const WindowBackdrop& backdrop = config.backdrop;
    GdkRGBA colour{backdrop.red / 255.0, backdrop.green / 255.0, backdrop.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(self->view, &colour);
  }
  if (!config.resizable) gtk_widget_set_size_request(view, config.width, config.height);

  // Navigation never leaves the application's origin, in any frame, and no
  // page opens windows of its own.
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     auto* self = static_cast<Window*>(data);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
                         (uri_has_origin(uri, self->owner->origin_) || std::string_view(uri) == "about:blank")) {
                       webkit_policy_decision_use(decision);
                     } else {
                       webkit_policy_decision_ignore(decision);
                     }
                     return TRUE;
                   }),
                   self);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<Window*>(data);
                     if (event == WEBKIT_LOAD_STARTED) self->channel->load_started();
                     if (event == WEBKIT_LOAD_FINISHED) self->channel->became_ready();
                   }),
                   self);
  gtk_container_add(GTK_CONTAINER(window.window), view);
  gtk_widget_show(view);
}

ShellWindows::Window* ShellWindows::find(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label == label) return window.get();
  }
  return nullptr;
}

GtkWindow* ShellWindows::gtk_window(std::string_view label) const {
  Window* window = find(label);
  return window != nullptr ? window->window : nullptr;
}

WebKitWebView* ShellWindows::web_view(std::string_view label) const {
  Window* window = find(label);
  return window != nullptr ? window->view : nullptr;
}

bool ShellWindows::has_window(std::string_view label) { return find(label) != nullptr; }

std::optional<PlacedWindow> ShellWindows::layer_origin(GdkWindow* toplevel) const {
  for (const auto& window : windows_) {
    if (!window->layer_surface || !window->layer_shown) continue;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->window));
    if (gdk == toplevel || (toplevel == nullptr && window->button_held)) {
      return PlacedWindow{gdk, window->layer_shown->first, window->layer_shown->second};
    }
  }
  return std::nullopt;
}

bool ShellWindows::is_layer_surface(std::string_view label) const {
  Window* window = find(label);
  return window != nullptr && window->layer_surface;
}

bool ShellWindows::show(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return false;
  gtk_thread::post([window] { window->show(); });
  return true;
}

bool ShellWindows::unminimize(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return false;
  gtk_thread::post([window] { gtk_window_deiconify(window->window); });
  return true;
}

bool ShellWindows::focus(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return false;
  gtk_thread::post([window] {
    if (!gtk_window_get_accept_focus(window->window)) return;
    // The X server's own time lets the window manager honour the request
    // even when no user event of ours led to it (a second launch, the tray).
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->window));
    guint32 time = gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(window->window, time);
  });
  return true;
}

bool ShellWindows::hide(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return false;
  gtk_thread::post([window] { window->hide(); });
  return true;
}

bool ShellWindows::wait_until_hidden(std::string_view label, std::chrono::milliseconds limit) {
  Window* window = find(label);
  if (window == nullptr) return true;
  return wait_until_unmapped(window->window, limit);
}

void ShellWindows::exit(int code) {
  gtk_thread::post([this, code] {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(application_));
  });
}

bool ShellWindows::set_focusable(std::string_view label, bool focusable) {
  Window* window = find(label);
  if (window == nullptr) return false;
  gtk_thread::post([window, focusable] {
    gtk_window_set_accept_focus(window->window, focusable);
    gtk_window_set_focus_on_map(window->window, focusable);
  });
  return true;
}

bool ShellWindows::make_non_activating(std::string_view label) {
  Window* window = find(label);
  if (window == nullptr) return false;
  return gtk_thread::call([window] { return make_window_non_activating(window->window); });
}

void ShellWindows::deliver(std::string_view label, const Json& message) {
  Window* window = find(label);
  if (window == nullptr) return;
  window->channel->send(bridge_delivery_script(message));
}

std::vector<std::string> ShellWindows::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& window : windows_) labels.push_back(window->label);
  return labels;
}

void ShellWindows::post(std::function<void()> work) { gtk_thread::post(std::move(work)); }

void ShellWindows::change_window(std::string_view label, const WindowChange& change) {
  Window* window = find(label);
  if (window == nullptr) return;
  GtkWindow* gtk = window->window;
  GtkWidget* widget = GTK_WIDGET(gtk);
  if (const auto* action = std::get_if<WindowAction>(&change)) {
    switch (*action) {
      case WindowAction::Show:
        return window->show();
      case WindowAction::Hide:
        return window->hide();
      case WindowAction::Unminimize:
        return gtk_window_deiconify(gtk);
      case WindowAction::ToggleMaximize:
        if (gtk_window_is_maximized(gtk)) {
          gtk_window_unmaximize(gtk);
        } else {
          gtk_window_maximize(gtk);
        }
        return;
    }
  }
  if (const auto* move = std::get_if<MoveWindow>(&change)) {
    const int scale = scale_of(gtk);
    return window->move(static_cast<int>(std::lround(move->x / scale)), static_cast<int>(std::lround(move->y / scale)));
  }
  if (const auto* grow = std::get_if<SetWindowHeight>(&change)) {
    const WindowConfig& config = *window->config;
    if (config.max_height <= config.height || !std::isfinite(grow->height)) return;
    const int scale = scale_of(gtk);
    const int height = static_cast<int>(
        std::clamp(std::lround(grow->height / scale), static_cast<long>(config.height), static_cast<long>(config.max_height)));
    // A fixed-size window is as tall as its page's size request; the resize
    // is for a window manager that keeps the old size until asked.
    gtk_widget_set_size_request(GTK_WIDGET(window->view), config.width, height);
    gtk_window_resize(gtk, config.width, height);
    return;
  }
  const auto& flag = std::get<SetWindowFlag>(change);
  switch (flag.flag) {
    case WindowFlag::AlwaysOnTop:
      window->always_on_top = flag.value;
      gtk_window_set_keep_above(gtk, flag.value);
      return;
    case WindowFlag::Focusable:
      gtk_window_set_accept_focus(gtk, flag.value);
      gtk_window_set_focus_on_map(gtk, flag.value);
      return;
    case WindowFlag::IgnoreCursorEvents:
      if (flag.value) {
        // An empty input shape: clicks fall through to the window below.
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(widget, empty);
        cairo_region_destroy(empty);
      } else {
        gtk_widget_input_shape_combine_region(widget, nullptr);
      }
      return;
  }
}

WindowAnswer ShellWindows::query_window(std::string_view label, WindowQuery query) {
  Window* window = find(label);
  if (window == nullptr) return false;
  GtkWindow* gtk = window->window;
  GtkWidget* widget = GTK_WIDGET(gtk);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = scale_of(gtk);
  if (window->layer_surface && (query == WindowQuery::OuterPosition || query == WindowQuery::InnerPosition)) {
    auto [x, y] = window->layer_place.value_or(std::pair{0, 0});
    return WindowPoint{x * scale, y * scale};
  }
  switch (query) {
    case WindowQuery::OuterPosition: {
      auto [x, y] = outer_position(gtk);
      return WindowPoint{x, y};
    }
    case WindowQuery::InnerPosition: {
      int x = 0, y = 0;
      if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
      return WindowPoint{x * scale, y * scale};
    }
    case WindowQuery::OuterSize: {
      GdkRectangle frame{};
      if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
      return WindowSize{frame.width * scale, frame.height * scale};
    }
    case WindowQuery::InnerSize: {
      int width = 0, height = 0;
      gtk_window_get_size(gtk, &width, &height);
      return WindowSize{width * scale, height * scale};
    }
    case WindowQuery::ScaleFactor:
      return static_cast<double>(scale);
    case WindowQuery::Title: {
      const char* title = gtk_window_get_title(gtk);
      return std::string(title != nullptr ? title : "");
    }
    case WindowQuery::Theme:
      return current_theme();
    case WindowQuery::IsVisible:
      return bool(gtk_widget_get_visible(widget));
    case WindowQuery::IsFocused:
      return bool(gtk_window_is_active(gtk));
    case WindowQuery::IsMaximized:
      return bool(gtk_window_is_maximized(gtk));
    case WindowQuery::IsMinimized:
      return window->minimized;
    case WindowQuery::IsAlwaysOnTop:
      return window->always_on_top;
    case WindowQuery::IsDecorated:
      return bool(gtk_window_get_decorated(gtk));
    case WindowQuery::IsResizable:
      return bool(gtk_window_get_resizable(gtk));
    case WindowQuery::IsClosable:
      return bool(gtk_window_get_deletable(gtk));
    case WindowQuery::IsEnabled:
      return bool(gtk_widget_get_sensitive(widget));
    case WindowQuery::IsFullscreen:
      return window->fullscreen;
    case WindowQuery::IsMaximizable:
      return window->config->maximizable;
    case WindowQuery::IsMinimizable:
      return window->config->minimizable;
  }
  return false;
}

}  // namespace dorvel::shell
