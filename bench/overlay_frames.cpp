// Watches the overlay's row on the screen as the user sees it, from just
// before a key press until it shows the recording card, and prints when each
// kind of frame was first seen. Run by bench/dictation.py around each press.
//
//   overlay_frames x11  X Y WIDTH HEIGHT [TIMEOUT_MS [STALE.ppm]]   the X server's root, composited
//   overlay_frames grim X Y WIDTH HEIGHT [TIMEOUT_MS [STALE.ppm]]   a Wayland output, through grim
//
// Prints "ready" once it watches, then one JSON line: the CLOCK_MONOTONIC
// seconds (Python's time.monotonic) of the first frame of the recording
// card, of the first frame of another card (the previous dictation's, which
// the user must never see; saved to STALE.ppm when named) and of the first
// blank card (the shell's card before the page has painted into it), whether
// the overlay was hidden when the watch began, the frames looked at and the
// median time between them (the measurement's resolution).
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

double now() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}

struct Frame {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // row by row
};

enum class Kind { desktop, blank_card, other_card, recording };

// The recording card leads with its transport button, a filled green disc
// (38 px): hundreds of green pixels left of the level meter. The other cards
// lead with a small glyph (the "Transcribing" ring is green only on its top
// arc) and lines of text; a blank card has only the card's colour inside its
// border; a hidden overlay shows the desktop.
Kind classify(const Frame& frame) {
  int green = 0, card = 0, drawn = 0;
  const int left = std::min(frame.width, 70);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const std::uint8_t* p = &frame.rgb[3 * (static_cast<std::size_t>(y) * frame.width + x)];
      const int r = p[0], g = p[1], b = p[2];
      if (x < left && g >= 120 && g - r >= 50 && g - b >= 30) ++green;
      // The card's colour, #0c0d0f.
      if (std::abs(r - 12) <= 6 && std::abs(g - 13) <= 6 && std::abs(b - 15) <= 6) ++card;
      // Text and glyphs, well inside the rounded corners and the border.
      const bool inside = x >= 18 && x < frame.width - 18 && y >= 12 && y < frame.height - 12;
      if (inside && std::max({r, g, b}) >= 110) ++drawn;
    }
  }
  if (green >= 500) return Kind::recording;
  if (card * 10 < frame.width * frame.height * 3) return Kind::desktop;
  return drawn >= 60 ? Kind::other_card : Kind::blank_card;
}

void save_ppm(const Frame& frame, const char* path) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return;
  std::fprintf(file, "P6\n%d %d\n255\n", frame.width, frame.height);
  std::fwrite(frame.rgb.data(), 1, frame.rgb.size(), file);
  std::fclose(file);
}

class X11Source {
 public:
  X11Source(int x, int y, int width, int height) : x_(x), y_(y), width_(width), height_(height) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    depth_ = screen->root_depth;
    ok_ = depth_ == 24 || depth_ == 32;
  }
  ~X11Source() { xcb_disconnect(connection_); }
  bool ok() const { return ok_; }

  std::optional<Frame> grab() {
    auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x_),
                                static_cast<std::int16_t>(y_), static_cast<std::uint16_t>(width_),
                                static_cast<std::uint16_t>(height_), ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, cookie, nullptr);
    if (reply == nullptr) return std::nullopt;
    // Z pixmap at depth 24/32 on a little-endian server: B, G, R, pad.
    const std::uint8_t* data = xcb_get_image_data(reply);
    const int length = xcb_get_image_data_length(reply);
    Frame frame{width_, height_, {}};
    frame.rgb.resize(static_cast<std::size_t>(width_) * height_ * 3);
    if (length < width_ * height_ * 4) {
      std::free(reply);
      return std::nullopt;
    }
    for (int i = 0; i < width_ * height_; ++i) {
      frame.rgb[3 * i] = data[4 * i + 2];
      frame.rgb[3 * i + 1] = data[4 * i + 1];
      frame.rgb[3 * i + 2] = data[4 * i];
    }
    std::free(reply);
    return frame;
  }

 private:
  int x_, y_, width_, height_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  int depth_ = 0;
  bool ok_ = false;
};

// grim's binary PPM ("P6 <w> <h> 255\n" and RGB), read from its output.
std::optional<Frame> grim(int x, int y, int width, int height) {
  const std::string command = fmt::format("grim -t ppm -g '{},{} {}x{}' - 2>/dev/null", x, y, width, height);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  // A frame of the row is some 150 KB; a bound keeps a wrong answer small.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0 && bytes.size() < (16u << 20);) {
    bytes.append(buffer, got);
  }
  if (pclose(pipe) != 0) return std::nullopt;
  Frame frame;
  int max = 0, consumed = 0;
  if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &frame.width, &frame.height, &max, &consumed) != 3 || max != 255) {
    return std::nullopt;
  }
  const std::size_t start = static_cast<std::size_t>(consumed) + 1;
  const std::size_t size = static_cast<std::size_t>(frame.width) * frame.height * 3;
  if (frame.width <= 0 || frame.height <= 0 || bytes.size() < start + size) return std::nullopt;
  frame.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                   bytes.begin() + static_cast<std::ptrdiff_t>(start + size));
  return frame;
}

std::string seconds(const std::optional<double>& at) { return at ? fmt::format("{:.6f}", *at) : "null"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || (std::strcmp(argv[1], "x11") != 0 && std::strcmp(argv[1], "grim") != 0)) {
    std::fprintf(stderr, "usage: overlay_frames x11|grim X Y WIDTH HEIGHT [TIMEOUT_MS]\n");
    return 2;
  }
  const bool on_x11 = std::strcmp(argv[1], "x11") == 0;
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]), width = std::atoi(argv[4]), height = std::atoi(argv[5]);
  const double timeout = (argc > 6 ? std::atoi(argv[6]) : 3000) / 1000.0;
  const char* stale_file = argc > 7 ? argv[7] : nullptr;
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
    std::fprintf(stderr, "overlay_frames: the rectangle is out of bounds\n");
    return 2;
  }
  std::optional<X11Source> x11;
  if (on_x11) {
    x11.emplace(x, y, width, height);
    if (!x11->ok()) {
      std::fprintf(stderr, "overlay_frames: no X display of depth 24 or 32\n");
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::optional<double> first_recording, first_other, first_blank;
  std::optional<bool> hidden_at_start;
  std::vector<double> times;
  const double until = now() + timeout;
  while (!first_recording && now() < until) {
    auto frame = on_x11 ? x11->grab() : grim(x, y, width, height);
    const double at = now();
    if (!frame) continue;
    times.push_back(at);
    const Kind kind = classify(*frame);
    if (!hidden_at_start) hidden_at_start = kind == Kind::desktop;
    switch (kind) {
      case Kind::recording: first_recording = at; break;
      case Kind::other_card:
        if (!first_other && stale_file != nullptr) save_ppm(*frame, stale_file);
        if (!first_other) first_other = at;
        break;
      case Kind::blank_card: if (!first_blank) first_blank = at; break;
      case Kind::desktop: break;
    }
    // On X11 a frame costs well under a millisecond: a short rest leaves
    // the processor to the application being measured.
    if (on_x11) {
      timespec rest{0, 1'000'000};
      nanosleep(&rest, nullptr);
    }
  }
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  const double period = gaps.empty() ? 0.0 : gaps[gaps.size() / 2];
  std::printf(
      "{\"recording\": %s, \"other_card\": %s, \"blank_card\": %s, \"hidden_at_start\": %s, \"frames\": %zu, "
      "\"period\": %.6f}\n",
      seconds(first_recording).c_str(), seconds(first_other).c_str(), seconds(first_blank).c_str(),
      hidden_at_start.value_or(false) ? "true" : "false", times.size(), period);
  return first_recording ? 0 : 1;
}
