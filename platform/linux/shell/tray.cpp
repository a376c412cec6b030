#include "platform/linux/shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/app_info.hpp"
#include "core/tray_icon.hpp"
#include "core/try.hpp"
#include "core/windows.hpp"

namespace dorvel::shell {

namespace {

constexpr const char* kIconName = "dorvel-tray-symbolic";

struct MenuAction {
  AppHandle app;
  std::shared_ptr<WindowHost> windows;
  std::string id;
};

class AppIndicatorTray final : public Tray {
 public:
  AppIndicatorTray(AppIndicator* indicator, GtkWidget* menu, std::filesystem::path icon_dir)
      : indicator_(indicator), menu_(menu), icon_dir_(std::move(icon_dir)) {}
  ~AppIndicatorTray() override {
    g_object_unref(indicator_);
    g_object_unref(menu_);
    std::error_code ignored;
    std::filesystem::remove_all(icon_dir_, ignored);
  }
  GtkMenu* menu() const override { return GTK_MENU(menu_); }

 private:
  AppIndicator* indicator_;
  GtkWidget* menu_;
  std::filesystem::path icon_dir_;
};

// The status-notifier protocol carries icons by name or path only, so the
// image drawn in code is handed over as a PNG in a private runtime folder.
std::expected<std::filesystem::path, std::string> write_icon() {
  auto pixels = tray_icon_rgba();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayIconWidth,
                                               kTrayIconHeight, kTrayIconWidth * 4, nullptr, nullptr);
  std::filesystem::path dir =
      std::filesystem::path(g_get_user_runtime_dir()) / fmt::format("{}-{}", app_info::kIdentifier, ::getpid());
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    g_object_unref(pixbuf);
    return std::unexpected(fmt::format("Failed to create the tray icon folder {}: {}", dir.string(), error.message()));
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
  std::filesystem::path file = dir / (std::string(kIconName) + ".png");
  GError* gerror = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &gerror, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = fmt::format("Failed to write the tray icon {}: {}", file.string(),
                                      gerror != nullptr ? gerror->message : "unknown error");
    g_clear_error(&gerror);
    return std::unexpected(message);
  }
  return dir;
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> setup_tray(const AppHandle& app, std::shared_ptr<WindowHost> windows) {
  DORVEL_TRY_LET(auto icon_dir, write_icon());

  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& item : kTrayMenu) {
    if (item.id == nullptr) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label);
    gtk_widget_set_name(entry, item.id);
    g_signal_connect_data(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                            auto* action = static_cast<MenuAction*>(data);
                            handle_tray_menu_item(action->app, *action->windows, action->id);
                          }),
                          new MenuAction{app, windows, item.id},
                          [](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);

  AppIndicator* indicator =
      app_indicator_new_with_path(kTrayId, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (indicator == nullptr) {
    g_object_unref(menu);
    return std::unexpected(std::string("Failed to create the tray icon"));
  }
  app_indicator_set_title(indicator, kTrayTooltip);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::make_unique<AppIndicatorTray>(indicator, menu, icon_dir);
}

}  // namespace dorvel::shell
