// The overlay as the desktop shows it: after Recording, Paused and Cancelled
// the card holds nothing of the earlier states, and its rounded corners let
// the desktop through (the test display runs a compositor and a white root).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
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

struct Spot {
  int distance = 0;
  int x = 0;
  int y = 0;
};

// The pixel of a rectangle that differs most from `reference` at the same
// place (or from one colour).
template <typename Reference>
Spot most_different(const Pixels& pixels, int x0, int y0, int x1, int y1, Reference reference) {
  Spot worst;
  for (int py = y0; py < y1; ++py) {
    for (int px = x0; px < x1; ++px) {
      int d = distance(pixels.at(px, py), reference(px, py));
      if (d > worst.distance) worst = {d, px, py};
    }
  }
  return worst;
}

// Screenshots of the region until `faults` finds nothing wrong with one or
// the deadline passes. A machine under load paints late, a ghost never goes
// away: the last screenshot is returned either way, with what is wrong in it.
struct Settled {
  std::optional<Pixels> pixels;
  std::string faults;
};
Settled screenshot_until(const std::filesystem::path& file, int x, int y, int width, int height,
                         const std::function<std::string(const Pixels&)>& faults,
                         std::chrono::seconds deadline = std::chrono::seconds(60)) {
  Settled last;
  auto until = std::chrono::steady_clock::now() + deadline;
  while (true) {
    auto grabbed = Pixels::grab(file, x, y, width, height);
    if (!grabbed) {
      last.faults = grabbed.error();
    } else {
      last.faults = faults(*grabbed);
      last.pixels.emplace(std::move(*grabbed));
    }
    if (last.faults.empty() || std::chrono::steady_clock::now() > until) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

// The real application, started for each test.
class OverlayDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      if (desktop_required()) FAIL() << "DISPLAY is not set but the desktop test environment is required";
      GTEST_SKIP() << "no display (source scripts/test-env.sh; test_env_start)";
    }
    auto started = DriverSession::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    session_ = std::move(*started);
  }
  DriverSession& app() { return *session_; }

 private:
  std::unique_ptr<DriverSession> session_;
};
using OverlayPaint = OverlayDesktop;
using OverlayPage = OverlayDesktop;

TEST_F(OverlayPaint, EachStateIsPaintedWholeOverTransparentCorners) {
  DriverSession& app = this->app();
  TempDir shots;
  const int x = 80, y = 860, width = 520, height = 96;
  // The card's right part: Recording and Paused draw their meter, words and
  // key caps there, Cancelled nothing. Its left part holds each state's
  // glyph and lines.
  const int right_x0 = 240, right_x1 = width - 24, left_x0 = 14, left_x1 = 230, inner_y0 = 14, inner_y1 = height - 14;
  constexpr int kDrawn = 40;  // a difference no antialiasing or dithering makes

  // Only the desktop behind the card.
  ASSERT_TRUE(app.run("await window.dorvelNative.window.call('main', 'hide'); return true;"));
  std::this_thread::sleep_for(500ms);
  auto desktop = Pixels::grab(shots / "desktop.png", x, y, width, height);
  ASSERT_TRUE(desktop) << desktop.error();

  auto status = [&](const std::string& payload) {
    auto sent = app.run("await window.dorvelNative.emitTo('voice-meter', 'voice-overlay-status', " + payload +
                        "); return true;");
    return sent ? std::string() : sent.error();
  };
  auto shown = app.run(fmt::format(
      "const w = window.dorvelNative.window;"
      "await w.call('voice-meter', 'setFocusable', {{value: false}});"
      "await w.call('voice-meter', 'setAlwaysOnTop', {{value: true}});"
      "await w.call('voice-meter', 'setIgnoreCursorEvents', {{value: false}});"
      "await w.call('voice-meter', 'setPosition', {{x: {}, y: {}}});"
      "await w.call('voice-meter', 'show');"
      "return true;",
      x, y));
  ASSERT_TRUE(shown) << shown.error();

  // Each state is on the screen before the next one is sent, so each one can
  // leave its trace if painting lets it.
  ASSERT_EQ(status("{kind: 'recording', message: 'Recording...', stopLabel: 'stop', pauseLabel: 'pause', "
                   "cancelLabel: 'cancel'}"),
            "");
  auto recording = screenshot_until(shots / "recording.png", x, y, width, height, [&](const Pixels& card) {
    Spot drawn = most_different(card, right_x0, inner_y0, right_x1, inner_y1,
                                [&](int px, int py) { return desktop->at(px, py); });
    return drawn.distance > kDrawn ? "" : std::string("Recording... is not on the screen");
  });
  ASSERT_EQ(recording.faults, "");
  ASSERT_EQ(status("{kind: 'paused', message: 'Paused', stopLabel: 'stop', resumeLabel: 'resume', cancelLabel: "
                   "'cancel'}"),
            "");
  auto paused = screenshot_until(shots / "paused.png", x, y, width, height, [&](const Pixels& card) {
    Spot changed = most_different(card, left_x0, inner_y0, right_x1, inner_y1,
                                  [&](int px, int py) { return recording.pixels->at(px, py); });
    return changed.distance > kDrawn ? "" : std::string("Paused is not on the screen");
  });
  ASSERT_EQ(paused.faults, "");
  ASSERT_EQ(status("{kind: 'cancelled', message: 'Cancelled', hint: 'No text was pasted'}"), "");

  // The card as it settles after Cancelled.
  constexpr std::array<int, 3> kCard = {12, 13, 15};
  auto cancelled = screenshot_until(shots / "overlay.png", x, y, width, height, [&](const Pixels& card) {
    std::string faults;
    // The rounded corners show the desktop, not a rectangle of their own.
    for (auto [cx, cy] :
         std::array<std::pair<int, int>, 4>{{{1, 1}, {width - 2, 1}, {1, height - 2}, {width - 2, height - 2}}}) {
      if (distance(card.at(cx, cy), desktop->at(cx, cy)) > 8) {
        faults += fmt::format("corner ({}, {}) is {}, the desktop there is {}; ", cx, cy, text(card.at(cx, cy)),
                              text(desktop->at(cx, cy)));
      }
    }
    // The card is opaque: nothing of the window beneath shows through it.
    if (distance(card.at(260, 20), kCard) > 4) {
      faults += fmt::format("the card is {}, over this desktop it should be {}; ", text(card.at(260, 20)),
                            text(kCard));
    }
    // "Cancelled" draws its glyph and two lines on the left...
    auto flat = card.at(260, 20);
    auto same = [&](int, int) { return flat; };
    if (most_different(card, left_x0, inner_y0, left_x1, inner_y1, same).distance <= kDrawn) {
      faults += "the card shows no state; ";
    }
    // ...and where Recording and Paused drew, nothing is left: one flat colour.
    Spot trace = most_different(card, right_x0, inner_y0, right_x1, inner_y1, same);
    if (trace.distance > 6) {
      faults += fmt::format("a trace of an earlier state at ({}, {}): {} on a card of {}; ", trace.x, trace.y,
                            text(card.at(trace.x, trace.y)), text(flat));
    }
    return faults;
  });
  ASSERT_TRUE(cancelled.pixels.has_value()) << cancelled.faults;
  // Kept for a person to look at.
  const char* folder = std::getenv("DORVEL_SCREENSHOT_DIR");
  auto keep = folder != nullptr ? std::filesystem::path(folder) : std::filesystem::path(DORVEL_SOURCE_DIR) / "test-artifacts";
  std::filesystem::create_directories(keep);
  cancelled.pixels->save(keep / "overlay-after-cancel.png");
  EXPECT_EQ(cancelled.faults, "");
}

// The overlay's page loads when the window is first shown. What the main
// view sends it before then (the status goes out right after the show, or
// even before it) still reaches it, the window's moves save no position, and
// showing it brings no GL driver into the application.
TEST_F(OverlayPage, WhatWasSentBeforeItsFirstShowReachesIt) {
  DriverSession& app = this->app();
  const int x = 300, y = 700;

  auto shown = app.run(fmt::format(
      "const n = window.dorvelNative, w = n.window;"
      "window.overlayActions = [];"
      "await n.listen('voice-overlay-action', p => window.overlayActions.push(p.action));"
      "await n.emitTo('voice-meter', 'voice-overlay-status',"
      " {{kind: 'paused', message: 'Paused', stopLabel: 'stop', resumeLabel: 'resume', cancelLabel: 'cancel'}});"
      "await w.call('voice-meter', 'setFocusable', {{value: false}});"
      "await w.call('voice-meter', 'setIgnoreCursorEvents', {{value: false}});"
      "await w.call('voice-meter', 'setPosition', {{x: {}, y: {}}});"
      "await w.call('voice-meter', 'show');"
      "return true;",
      x, y));
  ASSERT_TRUE(shown) << shown.error();

  // The card shows "paused": its button resumes. Had the status been lost,
  // the card would still show its first state, recording, and pause. The
  // page loads with the first show, so the button is pressed until the
  // loaded card answers.
  Json actions;
  EXPECT_TRUE(wait_until([&] {
    output_of({"xdotool", "mousemove", std::to_string(x + 37), std::to_string(y + 48), "click", "1"});
    std::this_thread::sleep_for(1s);
    auto got = app.run("return window.overlayActions;");
    if (got) actions = *got;
    return got && !got->empty();
  }, 30s)) << "the overlay's button sent nothing";
  ASSERT_FALSE(actions.empty());
  for (const auto& action : actions) EXPECT_EQ(action, "resume");

  // Moving the window is not the user's drag: no position is saved.
  auto stored = app.run("return localStorage.getItem('dorvel.voiceOverlay.position.v1');");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->is_null()) << "saved position: " << stored->dump();

  std::ifstream maps(fmt::format("/proc/{}/maps", app.app_pid()));
  std::stringstream text;
  text << maps.rdbuf();
  ASSERT_FALSE(text.str().empty());
  for (const char* library : {"libLLVM", "swrast_dri", "libGLX_mesa", "libEGL_mesa"}) {
    EXPECT_EQ(text.str().find(library), std::string::npos) << library << " is mapped in the application";
  }
}

}  // namespace
}  // namespace dorvel::testing
