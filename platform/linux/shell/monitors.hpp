#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <optional>

#include "shell/monitors.hpp"

namespace dorvel::shell {

// A window of ours whose place on the desktop the shell knows though the
// display does not (a layer surface on Wayland), and that place in logical
// pixels.
struct PlacedWindow {
  GdkWindow* window = nullptr;
  int x = 0;
  int y = 0;
};
// The placed window the pointer's positions are relative to: the one under
// the pointer (`toplevel`, null when there is none), or the one a held
// button keeps the pointer on.
using WindowOrigin = std::function<std::optional<PlacedWindow>(GdkWindow* toplevel)>;

// The monitors of GDK's default display, in physical pixels of the root
// window. GTK thread.
class GdkMonitors final : public Monitors {
 public:
  GdkMonitors() = default;
  // A Wayland client sees the pointer only over its own windows, relative to
  // them: `origin` places those whose place the shell knows.
  explicit GdkMonitors(WindowOrigin origin) : origin_(std::move(origin)) {}
  std::optional<MonitorInfo> primary() override;
  std::vector<MonitorInfo> all() override;
  WindowPoint cursor_position() override;

 private:
  WindowOrigin origin_;
};

}  // namespace dorvel::shell
