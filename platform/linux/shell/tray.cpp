#include "platform/linux/shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/app_info.hpp"
#include "core/tray_icon.hpp"
#include "core/try.hpp"
#include "core/windows.hpp"

namespace dorvel::shell {

namespace {

constexpr const char* kIconName = "dorvel-tray-symbolic";
// Not symbolic: the desktop must not tint the red dot away.
constexpr const char* kRecordingIconName = "dorvel-tray-recording";

// ---- the XEmbed tray ------------------------------------------------------------
//
// Without a StatusNotifierItem host the indicator falls back to an icon in an
// XEmbed tray. The library's own fallback names its GtkStatusIcon once the
// icon is realized, and GTK 3 then unrealizes and maps the tray window again
// (gtk_status_icon_set_name); the tray's second map of that window arrives
// with no unmap before it, which GDK reports at every start as
// "gdk_window_thaw_toplevel_updates: assertion ... failed". This indicator
// makes the icon itself, unnamed, showing the indicator's icon or its
// attention icon, and opens the menu on either button.

struct DorvelIndicator {
  AppIndicator parent;
};
struct DorvelIndicatorClass {
  AppIndicatorClass parent_class;
};

std::string icon_file(AppIndicator* indicator) {
  const char* dir = app_indicator_get_icon_theme_path(indicator);
  bool attention = app_indicator_get_status(indicator) == APP_INDICATOR_STATUS_ATTENTION;
  const char* name = attention ? app_indicator_get_attention_icon(indicator) : app_indicator_get_icon(indicator);
  return fmt::format("{}/{}.png", dir != nullptr ? dir : ".", name != nullptr ? name : kIconName);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void show_fallback_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  gtk_status_icon_set_from_file(icon, icon_file(indicator).c_str());
}

void popup_menu(GtkStatusIcon* icon, guint button, guint32 time, AppIndicator* indicator) {
  GtkMenu* menu = app_indicator_get_menu(indicator);
  if (menu == nullptr) return;
  gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

GtkStatusIcon* make_fallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  show_fallback_icon(indicator, icon);
  const char* title = app_indicator_get_title(indicator);
  gtk_status_icon_set_tooltip_text(icon, title != nullptr ? title : kTrayTooltip);
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon* icon, gpointer data) {
                     popup_menu(icon, 1, gtk_get_current_event_time(), static_cast<AppIndicator*>(data));
                   }),
                   indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer data) {
                     popup_menu(icon, button, time, static_cast<AppIndicator*>(data));
                   }),
                   indicator);
  // The indicator says when its picture changes; the icon follows.
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS,
                   G_CALLBACK(+[](AppIndicator* indicator, const gchar*, gpointer icon) {
                     show_fallback_icon(indicator, static_cast<GtkStatusIcon*>(icon));
                   }),
                   icon);
  for (const char* signal : {APP_INDICATOR_SIGNAL_NEW_ICON, APP_INDICATOR_SIGNAL_NEW_ATTENTION_ICON}) {
    g_signal_connect(indicator, signal, G_CALLBACK(+[](AppIndicator* indicator, gpointer icon) {
                       show_fallback_icon(indicator, static_cast<GtkStatusIcon*>(icon));
                     }),
                     icon);
  }
  return icon;
}

void drop_fallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_signal_handlers_disconnect_by_data(indicator, icon);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

G_DEFINE_TYPE(DorvelIndicator, dorvel_indicator, APP_INDICATOR_TYPE)

void dorvel_indicator_init(DorvelIndicator*) {}

void dorvel_indicator_class_init(DorvelIndicatorClass* klass) {
  auto* indicator_class = reinterpret_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = make_fallback;
  indicator_class->unfallback = drop_fallback;
}

// ---- the tray ----------------------------------------------------------------------

struct MenuAction {
  AppHandle app;
  std::shared_ptr<WindowHost> windows;
  std::string id;
};

// The menu's items and the indicator, changed on the GTK thread only.
struct TrayWidgets {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::pair<const TrayMenuItem*, GtkWidget*>> items;

  void show(const TrayState& state) {
    for (auto [item, widget] : items) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), std::string(tray_item_label(*item, state)).c_str());
      gtk_widget_set_sensitive(widget, tray_item_enabled(*item, state));
    }
    app_indicator_set_status(indicator, state.dictation == TrayState::Dictation::Recording
                                            ? APP_INDICATOR_STATUS_ATTENTION
                                            : APP_INDICATOR_STATUS_ACTIVE);
  }
};

class AppIndicatorTray final : public Tray {
 public:
  AppIndicatorTray(std::shared_ptr<TrayWidgets> widgets, std::shared_ptr<TrayStatus> status,
                   std::filesystem::path icon_dir)
      : widgets_(std::move(widgets)), status_(std::move(status)), icon_dir_(std::move(icon_dir)) {}
  ~AppIndicatorTray() override {
    status_->watch(nullptr);
    g_object_unref(widgets_->indicator);
    g_object_unref(widgets_->menu);
    std::error_code ignored;
    std::filesystem::remove_all(icon_dir_, ignored);
  }
  GtkMenu* menu() const override { return GTK_MENU(widgets_->menu); }
  AppIndicator* indicator() const override { return widgets_->indicator; }

 private:
  std::shared_ptr<TrayWidgets> widgets_;
  std::shared_ptr<TrayStatus> status_;
  std::filesystem::path icon_dir_;
};

std::expected<void, std::string> write_png(const TrayIconPixels& source, const std::filesystem::path& file) {
  TrayIconPixels pixels = source;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayIconWidth,
                                               kTrayIconHeight, kTrayIconWidth * 4, nullptr, nullptr);
  GError* gerror = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &gerror, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = fmt::format("Failed to write the tray icon {}: {}", file.string(),
                                      gerror != nullptr ? gerror->message : "unknown error");
    g_clear_error(&gerror);
    return std::unexpected(message);
  }
  return {};
}

// The status-notifier protocol carries icons by name or path only, so the
// images drawn in code are handed over as PNGs in a private runtime folder.
std::expected<std::filesystem::path, std::string> write_icons() {
  std::filesystem::path dir =
      std::filesystem::path(g_get_user_runtime_dir()) / fmt::format("{}-{}", app_info::kIdentifier, ::getpid());
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    return std::unexpected(fmt::format("Failed to create the tray icon folder {}: {}", dir.string(), error.message()));
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
  DORVEL_TRY(write_png(tray_icon_rgba(), dir / (std::string(kIconName) + ".png")));
  DORVEL_TRY(write_png(tray_recording_icon_rgba(), dir / (std::string(kRecordingIconName) + ".png")));
  return dir;
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> setup_tray(const AppHandle& app, std::shared_ptr<WindowHost> windows,
                                                             std::shared_ptr<TrayStatus> status) {
  DORVEL_TRY_LET(auto icon_dir, write_icons());

  auto widgets = std::make_shared<TrayWidgets>();
  widgets->menu = gtk_menu_new();
  g_object_ref_sink(widgets->menu);
  for (const auto& item : kTrayMenu) {
    if (item.id == nullptr) {
      gtk_menu_shell_append(GTK_MENU_SHELL(widgets->menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* entry = gtk_menu_item_new_with_label(item.uk);
    gtk_widget_set_name(entry, item.id);
    g_signal_connect_data(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                            auto* action = static_cast<MenuAction*>(data);
                            handle_tray_menu_item(action->app, *action->windows, action->id);
                          }),
                          new MenuAction{app, windows, item.id},
                          [](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(widgets->menu), entry);
    widgets->items.emplace_back(&item, entry);
  }
  gtk_widget_show_all(widgets->menu);

  widgets->indicator =
      APP_INDICATOR(g_object_new(dorvel_indicator_get_type(), "id", kTrayId, "category", "ApplicationStatus", nullptr));
  if (widgets->indicator == nullptr) {
    g_object_unref(widgets->menu);
    return std::unexpected(std::string("Failed to create the tray icon"));
  }
  app_indicator_set_icon_theme_path(widgets->indicator, icon_dir.c_str());
  app_indicator_set_icon_full(widgets->indicator, kIconName, kTrayTooltip);
  app_indicator_set_attention_icon_full(widgets->indicator, kRecordingIconName, kTrayTooltip);
  app_indicator_set_title(widgets->indicator, kTrayTooltip);
  app_indicator_set_menu(widgets->indicator, GTK_MENU(widgets->menu));
  widgets->show(status->current());
  // The interface says what to show from the command thread; the widgets
  // change on the GTK thread, and not after the tray is gone.
  status->watch([weak = std::weak_ptr(widgets)](const TrayState& state) {
    struct Change {
      std::weak_ptr<TrayWidgets> widgets;
      TrayState state;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* change = static_cast<Change*>(data);
          if (auto widgets = change->widgets.lock()) widgets->show(change->state);
          return G_SOURCE_REMOVE;
        },
        new Change{weak, state}, [](gpointer data) { delete static_cast<Change*>(data); });
  });
  return std::make_unique<AppIndicatorTray>(std::move(widgets), std::move(status), icon_dir);
}

}  // namespace dorvel::shell
