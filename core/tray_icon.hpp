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

// The same waveform while a dictation records: a red dot in the lower right
// corner, set off from the bars by a clear ring, so the state shows also on
// a panel that tints the black bars.
inline constexpr int kTrayDotColumn = 17;
inline constexpr int kTrayDotRow = 13;
inline constexpr std::uint8_t kTrayDotRgb[3] = {0xe5, 0x34, 0x2b};
TrayIconPixels tray_recording_icon_rgba();

}  // namespace dorvel
