#pragma once

#include "core/json.hpp"

namespace dorvel::shell {

// The desktop's monitors in physical pixels of the root window, in the shape
// the pages read ({name, position, size, workArea, scaleFactor}). GTK thread.
Json primary_monitor();
Json all_monitors();
Json monitor_at(double x, double y);
Json cursor_position();

}  // namespace dorvel::shell
