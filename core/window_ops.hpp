#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"

namespace dorvel {

// What a page may do to a window: the read-only queries and a few changes.
// Everything else (set size, focus, close, drag, set title, ...) is refused.
bool is_permitted_window_op(std::string_view op);

std::string window_op_not_permitted(std::string_view op);
std::string window_not_found(std::string_view label);

// The arguments a permitted op needs: {x, y} numbers for setPosition, a
// number `height` for setHeight, a boolean `value` for the set* flags. The error names the op and the field.
std::expected<void, std::string> check_window_op_args(std::string_view op, const Json& args);

// ---- A window operation as the shell carries it out ----

enum class WindowAction { Show, Hide, Unminimize, ToggleMaximize };

// A new height in physical desktop pixels, for a window that may grow (its
// configuration has a max_height); its top-left corner stays. The shell keeps
// it between the configured height and max_height, and other windows ignore it.
struct SetWindowHeight {
  double height = 0;
  bool operator==(const SetWindowHeight&) const = default;
};

// The window's top-left corner, in physical desktop pixels.
struct MoveWindow {
  double x = 0;
  double y = 0;
  bool operator==(const MoveWindow&) const = default;
};

enum class WindowFlag { AlwaysOnTop, Focusable, IgnoreCursorEvents };

struct SetWindowFlag {
  WindowFlag flag = WindowFlag::AlwaysOnTop;
  bool value = false;
  bool operator==(const SetWindowFlag&) const = default;
};

// What a page may change about a window; the answer is null.
using WindowChange = std::variant<WindowAction, MoveWindow, SetWindowFlag, SetWindowHeight>;

// What a page may ask about a window.
enum class WindowQuery {
  OuterPosition,
  InnerPosition,
  OuterSize,
  InnerSize,
  ScaleFactor,
  Title,
  Theme,
  IsVisible,
  IsFocused,
  IsMaximized,
  IsMinimized,
  IsAlwaysOnTop,
  IsDecorated,
  IsResizable,
  IsClosable,
  IsEnabled,
  IsFullscreen,
  IsMaximizable,
  IsMinimizable,
};

// The labels of every window; the only op that names no window.
struct ListWindows {
  bool operator==(const ListWindows&) const = default;
};

using WindowOp = std::variant<ListWindows, WindowChange, WindowQuery>;

struct WindowOpRejection {
  enum class Reason {
    NotPermitted,
    // A permitted op with missing or mistyped arguments; reported only once
    // the target window is known to exist.
    BadArguments,
  };
  Reason reason = Reason::NotPermitted;
  std::string error;
};

// Turns the page's op name and args into the typed operation, or the error
// text the page is answered with.
std::expected<WindowOp, WindowOpRejection> decode_window_op(std::string_view op, const Json& args);

// Physical desktop pixels.
struct WindowPoint {
  int x = 0;
  int y = 0;
  bool operator==(const WindowPoint&) const = default;
};
struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// A query's answer: positions, sizes, the scale factor, texts and flags.
using WindowAnswer = std::variant<WindowPoint, WindowSize, double, std::string, bool>;

// The answer as the page reads it ({x, y}, {width, height}, a number, ...).
Json window_answer_json(const WindowAnswer& answer);

}  // namespace dorvel
