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

}  // namespace dorvel
