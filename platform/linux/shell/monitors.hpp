#pragma once

#include "shell/monitors.hpp"

namespace dorvel::shell {

// The monitors of GDK's default display, in physical pixels of the root
// window. GTK thread.
class GdkMonitors final : public Monitors {
 public:
  std::optional<MonitorInfo> primary() override;
  std::vector<MonitorInfo> all() override;
  WindowPoint cursor_position() override;
};

}  // namespace dorvel::shell
