#include "shell/monitors.hpp"

namespace dorvel {

namespace {
Json area_json(const DesktopArea& area) {
  return {{"position", {{"x", area.x}, {"y", area.y}}}, {"size", {{"width", area.width}, {"height", area.height}}}};
}
}  // namespace

std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y) {
  for (const auto& monitor : monitors) {
    const DesktopArea& b = monitor.bounds;
    // Left and top edges belong to the monitor, right and bottom to the next.
    if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return monitor;
  }
  return std::nullopt;
}

Json monitor_json(const MonitorInfo& monitor) {
  Json out = Json::object();
  out["name"] = optional_json(monitor.name);
  Json whole = area_json(monitor.bounds);
  out["position"] = whole["position"];
  out["size"] = whole["size"];
  out["workArea"] = area_json(monitor.work_area);
  out["scaleFactor"] = monitor.scale_factor;
  return out;
}

}  // namespace dorvel
