#pragma once

namespace dorvel::app_info {

inline constexpr const char* kProductName = "Dorvel";
inline constexpr const char* kVersion = DORVEL_VERSION;
// Names the application data directory, the GtkApplication and the
// desktop-file id (app.dorvel.Dorvel.desktop).
inline constexpr const char* kIdentifier = "app.dorvel.Dorvel";
inline constexpr const char* kProductOrigin = DORVEL_PRODUCT_ORIGIN;

}  // namespace dorvel::app_info
