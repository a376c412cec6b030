#include "tests/acceptance/overlay_shot.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

namespace dorvel::testing {

namespace {

// The row the card has without words: meter, status and key caps.
constexpr int kRowHeight = 94;
// Far enough from the card's colour that only drawn text gets there: the
// dimmest words (the piece in progress) are some 130 levels off the card.
constexpr int kDrawn = 80;

}  // namespace

std::expected<LiveWordsShot, std::string> read_live_words(const std::filesystem::path& screenshot, ScreenArea area,
                                                          const std::filesystem::path& crop) {
  GError* error = nullptr;
  GdkPixbuf* whole = gdk_pixbuf_new_from_file(screenshot.c_str(), &error);
  if (whole == nullptr) {
    std::string why = error != nullptr ? error->message : "unreadable";
    if (error != nullptr) g_error_free(error);
    return std::unexpected("the screenshot " + screenshot.string() + ": " + why);
  }
  const int screen_width = gdk_pixbuf_get_width(whole), screen_height = gdk_pixbuf_get_height(whole);
  if (area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0 || area.x + area.width > screen_width ||
      area.y + area.height > screen_height) {
    g_object_unref(whole);
    return std::unexpected(fmt::format("the overlay's area {}x{}+{}+{} is not inside the {}x{} screen", area.width,
                                       area.height, area.x, area.y, screen_width, screen_height));
  }
  GdkPixbuf* card = gdk_pixbuf_new_subpixbuf(whole, area.x, area.y, area.width, area.height);
  const bool saved = gdk_pixbuf_save(card, crop.c_str(), "png", nullptr, nullptr);

  LiveWordsShot shot{area.height, 0};
  const guchar* pixels = gdk_pixbuf_get_pixels(card);
  const int stride = gdk_pixbuf_get_rowstride(card), channels = gdk_pixbuf_get_n_channels(card);
  auto at = [&](int x, int y) {
    const guchar* p = pixels + y * stride + x * channels;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Inside the rounded corners and the border, above the row.
  const int x0 = 18, x1 = area.width - 18, y0 = 6, y1 = area.height - kRowHeight;
  if (y1 > y0) {
    // The card's own colour is what most of the area shows.
    std::map<std::array<int, 3>, int> counts;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) ++counts[at(x, y)];
    }
    const auto background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        auto c = at(x, y);
        int d = 0;
        for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(c[i] - background[i]));
        if (d > kDrawn) ++shot.text_pixels;
      }
    }
  }
  g_object_unref(card);
  g_object_unref(whole);
  if (!saved) return std::unexpected("could not save " + crop.string());
  return shot;
}

std::filesystem::path screenshot_folder() {
  const char* folder = std::getenv("DORVEL_SCREENSHOT_DIR");
  auto keep = folder != nullptr && *folder ? std::filesystem::path(folder)
                                           : std::filesystem::path(DORVEL_SOURCE_DIR) / "test-artifacts";
  std::filesystem::create_directories(keep);
  return keep;
}

}  // namespace dorvel::testing
