#include "platform/linux/shell/appearance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace dorvel::shell {

ColorScheme color_scheme_from_portal(std::uint32_t value) {
  if (value == 1) return ColorScheme::Dark;
  if (value == 2) return ColorScheme::Light;
  return ColorScheme::NoPreference;
}

ColorScheme color_scheme_from_gnome(std::string_view value) {
  if (value == "prefer-dark") return ColorScheme::Dark;
  if (value == "prefer-light") return ColorScheme::Light;
  return ColorScheme::NoPreference;
}

bool pages_are_dark(ColorScheme scheme, std::string_view gtk_theme_name) {
  if (scheme == ColorScheme::Dark) return true;
  if (scheme == ColorScheme::Light) return false;
  return gtk_theme_name.ends_with("-dark") || gtk_theme_name.ends_with(":dark");
}

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";

// GTK's own widgets (the title bar) follow the setting; the pages are told,
// since a web view that paints without a render device always reports a
// light prefers-color-scheme to them.
void show_scheme(ColorScheme scheme, const std::function<void(bool)>& changed) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-theme-name", &theme, nullptr);
  const bool dark = pages_are_dark(scheme, theme != nullptr ? theme : "");
  g_free(theme);
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  if (changed) changed(dark);
}

// The portal wraps the value in one variant (ReadOne) or two (the older Read).
std::optional<std::uint32_t> scheme_value(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<std::uint32_t> result;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return result;
}

class Appearance final : public DesktopAppearance {
 public:
  explicit Appearance(std::function<void(bool)> changed) : changed_callback_(std::move(changed)) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) {
      follow_gnome();
      return;
    }
    changed_ = g_dbus_connection_signal_subscribe(
        bus_, kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
          const gchar* space = nullptr;
          const gchar* key = nullptr;
          GVariant* value = nullptr;
          g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
          if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, "color-scheme") == 0) {
            if (auto scheme = scheme_value(value)) {
              show_scheme(color_scheme_from_portal(*scheme), static_cast<Appearance*>(data)->changed_callback_);
            }
          }
          g_variant_unref(value);
        },
        this, nullptr);
    read("ReadOne");
  }

  ~Appearance() override {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (bus_ != nullptr) {
      if (changed_ != 0) g_dbus_connection_signal_unsubscribe(bus_, changed_);
      g_object_unref(bus_);
    }
    if (gnome_ != nullptr) g_object_unref(gnome_);
  }

 private:
  // Asked without starting the portal: a desktop without one answers at
  // once, and the windows do not wait for it either way.
  void read(const char* method) {
    g_dbus_connection_call(
        bus_, kPortal, kPortalPath, kSettings, method, g_variant_new("(ss)", kAppearance, "color-scheme"), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, cancellable_,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply == nullptr) {
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            const bool no_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
            g_clear_error(&error);
            if (cancelled) return;
            auto* self = static_cast<Appearance*>(data);
            // An older portal has Read only; none at all leaves GNOME's settings.
            if (no_method && !self->tried_read_) {
              self->tried_read_ = true;
              self->read("Read");
            } else {
              self->follow_gnome();
            }
            return;
          }
          GVariant* value = g_variant_get_child_value(reply, 0);
          auto* self = static_cast<Appearance*>(data);
          if (auto scheme = scheme_value(value)) show_scheme(color_scheme_from_portal(*scheme), self->changed_callback_);
          g_variant_unref(value);
          g_variant_unref(reply);
        },
        this);
  }

  void follow_gnome() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr) return;
    const bool has_key = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    if (!has_key) return;
    gnome_ = g_settings_new("org.gnome.desktop.interface");
    auto follow = +[](GSettings* settings, const gchar*, gpointer data) {
      gchar* value = g_settings_get_string(settings, "color-scheme");
      show_scheme(color_scheme_from_gnome(value), static_cast<Appearance*>(data)->changed_callback_);
      g_free(value);
    };
    g_signal_connect(gnome_, "changed::color-scheme", G_CALLBACK(follow), this);
    follow(gnome_, nullptr, this);
  }

  std::function<void(bool)> changed_callback_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = g_cancellable_new();
  guint changed_ = 0;
  bool tried_read_ = false;
  GSettings* gnome_ = nullptr;
};

}  // namespace

std::unique_ptr<DesktopAppearance> follow_desktop_appearance(std::function<void(bool dark)> changed) {
  return std::make_unique<Appearance>(std::move(changed));
}

}  // namespace dorvel::shell
