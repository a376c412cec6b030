// The overlay as the desktop shows it: after Recording, Paused and Cancelled
// the card holds nothing of the earlier states, and its rounded corners let
// the desktop through (the test display runs a compositor and a white root).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "tests/shell/desktop_session.hpp"

namespace dorvel::testing {
namespace {

using namespace std::chrono_literals;

// A region of the screen, read from a screenshot of the whole display.
class Pixels {
 public:
  static std::expected<Pixels, std::string> grab(const std::filesystem::path& file, int x, int y, int width, int height) {
    ChildProcess probe = start_probe({"screenshot", file.string()});
    auto done = probe.wait();
    if (!done || !done->success()) return std::unexpected(std::string("the probe took no screenshot"));
    GError* error = nullptr;
    GdkPixbuf* whole = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (whole == nullptr) {
      std::string why = error != nullptr ? error->message : "unreadable";
      if (error != nullptr) g_error_free(error);
      return std::unexpected(why);
    }
    Pixels pixels;
    pixels.region_ = gdk_pixbuf_new_subpixbuf(whole, x, y, width, height);
    pixels.copy_ = gdk_pixbuf_copy(pixels.region_);
    g_object_unref(pixels.region_);
    g_object_unref(whole);
    pixels.region_ = nullptr;
    return pixels;
  }
  Pixels(Pixels&& other) noexcept : copy_(std::exchange(other.copy_, nullptr)) {}
  ~Pixels() {
    if (copy_ != nullptr) g_object_unref(copy_);
  }
  std::array<int, 3> at(int x, int y) const {
    const guchar* row = gdk_pixbuf_get_pixels(copy_) + y * gdk_pixbuf_get_rowstride(copy_);
    const guchar* pixel = row + x * gdk_pixbuf_get_n_channels(copy_);
    return {pixel[0], pixel[1], pixel[2]};
  }
  void save(const std::filesystem::path& file) const { gdk_pixbuf_save(copy_, file.c_str(), "png", nullptr, nullptr); }

 private:
  Pixels() = default;
  GdkPixbuf* region_ = nullptr;
  GdkPixbuf* copy_ = nullptr;
};

int distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  int worst = 0;
  for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

std::string text(const std::array<int, 3>& c) { return fmt::format("rgb({}, {}, {})", c[0], c[1], c[2]); }

TEST(OverlayPaint, EachStateIsPaintedWholeOverTransparentCorners) {
  if (std::getenv("DISPLAY") == nullptr) {
    if (desktop_required()) FAIL() << "DISPLAY is not set but the desktop test environment is required";
    GTEST_SKIP() << "no display (source scripts/test-env.sh; test_env_start)";
  }
  auto started = DriverSession::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  DriverSession& app = **started;
  TempDir shots;
  const int x = 80, y = 860, width = 520, height = 96;

  // Only the desktop behind the card.
  ASSERT_TRUE(app.run("await window.dorvelNative.window.call('main', 'hide'); return true;"));
  std::this_thread::sleep_for(500ms);
  auto desktop = Pixels::grab(shots / "desktop.png", x, y, width, height);
  ASSERT_TRUE(desktop) << desktop.error();

  auto status = [](const std::string& payload) {
    return "await window.dorvelNative.emitTo('voice-meter', 'voice-overlay-status', " + payload +
           "); await new Promise(r => setTimeout(r, 700));";
  };
  auto shown = app.run(
      fmt::format("const w = window.dorvelNative.window;"
                  "await w.call('voice-meter', 'setFocusable', {{value: false}});"
                  "await w.call('voice-meter', 'setAlwaysOnTop', {{value: true}});"
                  "await w.call('voice-meter', 'setIgnoreCursorEvents', {{value: false}});"
                  "await w.call('voice-meter', 'setPosition', {{x: {}, y: {}}});"
                  "await w.call('voice-meter', 'show');"
                  "await new Promise(r => setTimeout(r, 500));",
                  x, y) +
      status("{kind: 'recording', message: 'Recording...', stopLabel: 'stop', pauseLabel: 'pause', cancelLabel: 'cancel'}") +
      status("{kind: 'paused', message: 'Paused', stopLabel: 'stop', resumeLabel: 'resume', cancelLabel: 'cancel'}") +
      status("{kind: 'cancelled', message: 'Cancelled', hint: 'No text was pasted'}") + "return true;");
  ASSERT_TRUE(shown) << shown.error();
  auto card = Pixels::grab(shots / "overlay.png", x, y, width, height);
  ASSERT_TRUE(card) << card.error();
  // Kept for a person to look at.
  const char* folder = std::getenv("DORVEL_SCREENSHOT_DIR");
  auto keep = folder != nullptr ? std::filesystem::path(folder) : std::filesystem::path(DORVEL_SOURCE_DIR) / "test-artifacts";
  std::filesystem::create_directories(keep);
  card->save(keep / "overlay-after-cancel.png");

  // The rounded corners show the desktop, not a rectangle of their own.
  for (auto [cx, cy] : std::array<std::pair<int, int>, 4>{{{1, 1}, {width - 2, 1}, {1, height - 2}, {width - 2, height - 2}}}) {
    EXPECT_LE(distance(card->at(cx, cy), desktop->at(cx, cy)), 8)
        << "corner (" << cx << ", " << cy << ") is " << text(card->at(cx, cy)) << ", the desktop there is "
        << text(desktop->at(cx, cy));
  }
  // The card keeps its own alpha: 94% of its near-black over the desktop,
  // not over a black frame of the window's own.
  constexpr std::array<int, 3> kCard = {12, 13, 15};
  std::array<int, 3> expected{};
  for (int i = 0; i < 3; ++i) expected[i] = static_cast<int>(std::lround(0.94 * kCard[i] + 0.06 * desktop->at(260, 20)[i]));
  EXPECT_LE(distance(card->at(260, 20), expected), 4)
      << "the card is " << text(card->at(260, 20)) << ", over this desktop it should be " << text(expected);
  // "Cancelled" draws its glyph and two lines on the left. Where Recording
  // and Paused drew their meter, words and key caps, nothing is left: one
  // flat colour.
  auto flat = card->at(260, 20);
  int worst = 0, worst_x = 0, worst_y = 0;
  for (int py = 14; py < height - 14; ++py) {
    for (int px = 240; px < width - 24; ++px) {
      int d = distance(card->at(px, py), flat);
      if (d > worst) std::tie(worst, worst_x, worst_y) = std::tuple{d, px, py};
    }
  }
  EXPECT_LE(worst, 6) << "a trace of an earlier state at (" << worst_x << ", " << worst_y << "): "
                      << text(card->at(worst_x, worst_y)) << " on a card of " << text(flat);
}

}  // namespace
}  // namespace dorvel::testing
