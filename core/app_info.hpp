#pragma once

#include <string_view>

namespace dorvel::app_info {

inline constexpr const char* kProductName = "Dorvel";
// Names the application data directory, the GtkApplication and the
// desktop-file id (app.dorvel.Dorvel.desktop).
inline constexpr const char* kIdentifier = "app.dorvel.Dorvel";

// The version this binary was built as ("0.2.11"). It is what the update feed
// is asked about and what an installed update is compared with.
std::string_view version();

}  // namespace dorvel::app_info
