/*
 * Decides which window operations a page may request, checks the shape of their arguments and
 * words the refusals. The name check and the argument check are independent: check_window_op_args
 * accepts an operation it has no rule for, so a caller needs is_permitted_window_op as well.
 */
#include "core/window_ops.hpp"

#include <fmt/format.h>

namespace dorvel {

namespace {
// Names match exactly, including case. An operation added here that takes arguments also needs a
// branch in check_window_op_args, or its arguments pass unchecked.
constexpr std::string_view kPermitted[] = {
    "show",          "hide",          "unminimize",  "toggleMaximize", "setPosition",   "setAlwaysOnTop",
    "setFocusable",  "setIgnoreCursorEvents",        "outerPosition",  "innerPosition", "outerSize",
    "innerSize",     "scaleFactor",   "title",       "theme",          "isVisible",     "isFocused",
    "isMaximized",   "isMinimized",   "isAlwaysOnTop", "isDecorated",  "isResizable",   "isClosable",
    "isEnabled",     "isFullscreen",  "isMaximizable", "isMinimizable", "list",
};
}  // namespace

bool is_permitted_window_op(std::string_view op) {
  for (auto permitted : kPermitted) {
    if (op == permitted) return true;
  }
  return false;
}

std::string window_op_not_permitted(std::string_view op) {
  return fmt::format("Window operation {} is not permitted", op);
}

std::string window_not_found(std::string_view label) { return fmt::format("Window {} not found", label); }

std::expected<void, std::string> check_window_op_args(std::string_view op, const Json& args) {
  if (op == "setPosition") {
    // x is checked before y, so arguments holding only a numeric x fail with "Window operation
    // setPosition needs a number y".
    for (const char* key : {"x", "y"}) {
      auto it = args.find(key);
      if (it == args.end() || !it->is_number()) {
        return std::unexpected(fmt::format("Window operation {} needs a number {}", op, key));
      }
    }
  } else if (op == "setAlwaysOnTop" || op == "setFocusable" || op == "setIgnoreCursorEvents") {
    auto it = args.find("value");
    if (it == args.end() || !it->is_boolean()) {
      return std::unexpected(fmt::format("Window operation {} needs a boolean value", op));
    }
  }
  return {};
}

}  // namespace dorvel
