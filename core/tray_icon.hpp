#pragma once

#include <array>
#include <cstdint>

namespace dorvel {

// The tray image: a level-meter waveform of 11 one-pixel bars, black on
// transparent, so the desktop can tint it for light and dark panels.
inline constexpr int kTrayIconWidth = 22;
inline constexpr int kTrayIconHeight = 18;
using TrayIconPixels = std::array<std::uint8_t, kTrayIconWidth * kTrayIconHeight * 4>;

// Row-major 8-bit RGBA, row 0 at the top.
TrayIconPixels tray_icon_rgba();

}  // namespace dorvel
