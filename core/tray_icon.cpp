#include "core/tray_icon.hpp"

#include <algorithm>

namespace dorvel {

TrayIconPixels tray_icon_rgba() {
  static constexpr int kBarHeights[] = {3, 5, 7, 11, 16, 13, 17, 12, 8, 5, 3};
  TrayIconPixels pixels{};
  for (int bar = 0; bar < 11; ++bar) {
    const int column = 2 * bar + 1;
    const int half = kBarHeights[bar] / 2;
    // Every bar is centred on row 9 and clipped to the image.
    const int top = std::max(9 - half, 0);
    const int bottom = std::min(half, 8) + 9;
    for (int row = top; row <= bottom; ++row) {
      const int at = (row * kTrayIconWidth + column) * 4;
      pixels[at + 3] = 255;  // opaque black: red, green and blue stay 0
    }
  }
  return pixels;
}

TrayIconPixels tray_recording_icon_rgba() {
  TrayIconPixels pixels = tray_icon_rgba();
  for (int row = 0; row < kTrayIconHeight; ++row) {
    for (int column = 0; column < kTrayIconWidth; ++column) {
      // Distances to the dot's centre, which sits between four pixels.
      const double dx = column + 0.5 - kTrayDotColumn;
      const double dy = row + 0.5 - kTrayDotRow;
      const double squared = dx * dx + dy * dy;
      if (squared > 5.5 * 5.5) continue;
      const int at = (row * kTrayIconWidth + column) * 4;
      const bool dot = squared <= 4.0 * 4.0;
      for (int channel = 0; channel < 3; ++channel) pixels[at + channel] = dot ? kTrayDotRgb[channel] : 0;
      pixels[at + 3] = dot ? 255 : 0;
    }
  }
  return pixels;
}

}  // namespace dorvel
