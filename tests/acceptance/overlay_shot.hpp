#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace dorvel::testing {

// The overlay's rectangle on the screen, in pixels.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// What a screenshot shows of the live words: the card grows upward from its
// 96 px row to hold them, so whatever is drawn above that row is words.
struct LiveWordsShot {
  int height = 0;       // of the card in the shot
  int text_pixels = 0;  // pixels above the row that stand out from the card
};

// Cuts the overlay's area out of a screenshot of the whole screen (any
// format gdk-pixbuf reads: the X11 probe writes PNG, grim PPM), saves it as
// a PNG at `crop` for a person to look at, and counts what it shows.
std::expected<LiveWordsShot, std::string> read_live_words(const std::filesystem::path& screenshot, ScreenArea area,
                                                          const std::filesystem::path& crop);

// Where the dictation suites keep their screenshots: $DORVEL_SCREENSHOT_DIR,
// else test-artifacts/ in the checkout.
std::filesystem::path screenshot_folder();

}  // namespace dorvel::testing
