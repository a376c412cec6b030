/*
 * Asks GDK for the monitors and the pointer on every call, keeping no state, and converts GDK's
 * logical units to physical pixels by multiplying with the scale factor. The monitor queries all
 * build their result through monitor_json(), so they share one shape. Monitors stay owned by GDK
 * and are not released here.
 */
#include "platform/linux/shell/monitors.hpp"

#include <gtk/gtk.h>

#include <cmath>

namespace dorvel::shell {

namespace {

// At scale 2, a logical rectangle at x 960 with width 960 becomes x 1920 with width 1920.
Json rect_json(const GdkRectangle& rect, int scale) {
  return {{"position", {{"x", rect.x * scale}, {"y", rect.y * scale}}},
          {"size", {{"width", rect.width * scale}, {"height", rect.height * scale}}}};
}

Json monitor_json(GdkMonitor* monitor) {
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  Json out = Json::object();
  out["name"] = model != nullptr ? Json(model) : Json(nullptr);
  Json whole = rect_json(geometry, scale);
  out["position"] = whole["position"];
  out["size"] = whole["size"];
  out["workArea"] = rect_json(work, scale);
  out["scaleFactor"] = static_cast<double>(scale);
  return out;
}

}  // namespace

Json primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without a RandR primary the first monitor is the one users think of.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor != nullptr ? monitor_json(monitor) : Json(nullptr);
}

Json all_monitors() {
  Json list = Json::array();
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return list;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  return list;
}

// Takes physical pixels, so each monitor's edges are scaled before comparing. Right and bottom
// edges are exclusive: with two 1920-wide monitors side by side at scale 1, x = 1920 belongs to
// the second alone. A point outside every monitor gives null.
Json monitor_at(double x, double y) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    double scale = gdk_monitor_get_scale_factor(monitor);
    if (x >= geometry.x * scale && x < (geometry.x + geometry.width) * scale && y >= geometry.y * scale &&
        y < (geometry.y + geometry.height) * scale) {
      return monitor_json(monitor);
    }
  }
  return nullptr;
}

// Without a display or a pointer device the coordinates stay at 0, 0.
Json cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  int x = 0, y = 0;
  if (display != nullptr) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
  }
  int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
  return {{"x", x * scale}, {"y", y * scale}};
}

}  // namespace dorvel::shell
