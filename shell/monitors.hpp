#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/window_ops.hpp"

namespace dorvel {

// A rectangle of the desktop in physical pixels.
struct DesktopArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const DesktopArea&) const = default;
};

struct MonitorInfo {
  // The model name, when the system knows it.
  std::optional<std::string> name;
  DesktopArea bounds;
  // What is left once panels and docks have taken their share.
  DesktopArea work_area;
  double scale_factor = 1;
  bool operator==(const MonitorInfo&) const = default;
};

// The desktop's monitors as a backend sees them. UI thread.
class Monitors {
 public:
  virtual ~Monitors() = default;
  // The monitor the user thinks of as the main one; none without a display.
  virtual std::optional<MonitorInfo> primary() = 0;
  virtual std::vector<MonitorInfo> all() = 0;
  // The mouse pointer, in physical pixels.
  virtual WindowPoint cursor_position() = 0;
};

// The monitor that holds the point (physical pixels), if any.
std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y);

// {name, position, size, workArea, scaleFactor}, as the pages read it.
Json monitor_json(const MonitorInfo& monitor);

}  // namespace dorvel
