#include "platform/linux/shell/monitors.hpp"

#include <gtk/gtk.h>

namespace dorvel::shell {

namespace {

DesktopArea physical(const GdkRectangle& rect, int scale) {
  return {rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale};
}

MonitorInfo describe(GdkMonitor* monitor) {
  GdkRectangle geometry{}, work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  MonitorInfo info;
  if (model != nullptr) info.name = model;
  info.bounds = physical(geometry, scale);
  info.work_area = physical(work, scale);
  info.scale_factor = scale;
  return info;
}

}  // namespace

std::optional<MonitorInfo> GdkMonitors::primary() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without a RandR primary the first monitor is the one users think of.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  return describe(monitor);
}

std::vector<MonitorInfo> GdkMonitors::all() {
  std::vector<MonitorInfo> list;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return list;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    list.push_back(describe(gdk_display_get_monitor(display, i)));
  }
  return list;
}

WindowPoint GdkMonitors::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  int x = 0, y = 0;
  if (display != nullptr) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    // Over a window whose place only we know, the position GDK gives is
    // relative to that window (dragging the overlay on Wayland).
    if (pointer != nullptr && origin_) {
      GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
      if (auto placed = origin_(under != nullptr ? gdk_window_get_toplevel(under) : nullptr)) {
        int inside_x = 0, inside_y = 0;
        gdk_window_get_device_position(placed->window, pointer, &inside_x, &inside_y, nullptr);
        x = placed->x + inside_x;
        y = placed->y + inside_y;
      }
    }
  }
  int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
  return {x * scale, y * scale};
}

}  // namespace dorvel::shell
