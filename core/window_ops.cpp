#include "core/window_ops.hpp"

#include <fmt/format.h>

namespace dorvel {

namespace {

// The whole of what a page may do to a window, by the name the page uses.
// What takes arguments has them checked by check_window_op_args.
struct NamedOp {
  std::string_view name;
  WindowOp op;
};

const NamedOp kPermitted[] = {
    {"show", WindowChange{WindowAction::Show}},
    {"hide", WindowChange{WindowAction::Hide}},
    {"unminimize", WindowChange{WindowAction::Unminimize}},
    {"toggleMaximize", WindowChange{WindowAction::ToggleMaximize}},
    {"setPosition", WindowChange{MoveWindow{}}},
    {"setHeight", WindowChange{SetWindowHeight{}}},
    {"setAlwaysOnTop", WindowChange{SetWindowFlag{WindowFlag::AlwaysOnTop}}},
    {"setFocusable", WindowChange{SetWindowFlag{WindowFlag::Focusable}}},
    {"setIgnoreCursorEvents", WindowChange{SetWindowFlag{WindowFlag::IgnoreCursorEvents}}},
    {"outerPosition", WindowQuery::OuterPosition},
    {"innerPosition", WindowQuery::InnerPosition},
    {"outerSize", WindowQuery::OuterSize},
    {"innerSize", WindowQuery::InnerSize},
    {"scaleFactor", WindowQuery::ScaleFactor},
    {"title", WindowQuery::Title},
    {"theme", WindowQuery::Theme},
    {"isVisible", WindowQuery::IsVisible},
    {"isFocused", WindowQuery::IsFocused},
    {"isMaximized", WindowQuery::IsMaximized},
    {"isMinimized", WindowQuery::IsMinimized},
    {"isAlwaysOnTop", WindowQuery::IsAlwaysOnTop},
    {"isDecorated", WindowQuery::IsDecorated},
    {"isResizable", WindowQuery::IsResizable},
    {"isClosable", WindowQuery::IsClosable},
    {"isEnabled", WindowQuery::IsEnabled},
    {"isFullscreen", WindowQuery::IsFullscreen},
    {"isMaximizable", WindowQuery::IsMaximizable},
    {"isMinimizable", WindowQuery::IsMinimizable},
    {"list", ListWindows{}},
};

const NamedOp* find_op(std::string_view op) {
  for (const auto& permitted : kPermitted) {
    if (permitted.name == op) return &permitted;
  }
  return nullptr;
}

}  // namespace

bool is_permitted_window_op(std::string_view op) { return find_op(op) != nullptr; }

std::string window_op_not_permitted(std::string_view op) {
  return fmt::format("Window operation {} is not permitted", op);
}

std::string window_not_found(std::string_view label) { return fmt::format("Window {} not found", label); }

std::expected<void, std::string> check_window_op_args(std::string_view op, const Json& args) {
  if (op == "setPosition") {
    for (const char* key : {"x", "y"}) {
      auto it = args.find(key);
      if (it == args.end() || !it->is_number()) {
        return std::unexpected(fmt::format("Window operation {} needs a number {}", op, key));
      }
    }
  } else if (op == "setHeight") {
    auto it = args.find("height");
    if (it == args.end() || !it->is_number()) {
      return std::unexpected(fmt::format("Window operation {} needs a number height", op));
    }
  } else if (op == "setAlwaysOnTop" || op == "setFocusable" || op == "setIgnoreCursorEvents") {
    auto it = args.find("value");
    if (it == args.end() || !it->is_boolean()) {
      return std::unexpected(fmt::format("Window operation {} needs a boolean value", op));
    }
  }
  return {};
}

std::expected<WindowOp, WindowOpRejection> decode_window_op(std::string_view op, const Json& args) {
  const NamedOp* named = find_op(op);
  if (named == nullptr) {
    return std::unexpected(WindowOpRejection{WindowOpRejection::Reason::NotPermitted, window_op_not_permitted(op)});
  }
  if (auto ok = check_window_op_args(op, args); !ok) {
    return std::unexpected(WindowOpRejection{WindowOpRejection::Reason::BadArguments, ok.error()});
  }
  WindowOp decoded = named->op;
  if (auto* change = std::get_if<WindowChange>(&decoded)) {
    if (auto* move = std::get_if<MoveWindow>(change)) {
      *move = MoveWindow{args["x"].get<double>(), args["y"].get<double>()};
    } else if (auto* grow = std::get_if<SetWindowHeight>(change)) {
      grow->height = args["height"].get<double>();
    } else if (auto* flag = std::get_if<SetWindowFlag>(change)) {
      flag->value = args["value"].get<bool>();
    }
  }
  return decoded;
}

Json window_answer_json(const WindowAnswer& answer) {
  struct ToJson {
    Json operator()(const WindowPoint& point) const { return {{"x", point.x}, {"y", point.y}}; }
    Json operator()(const WindowSize& size) const { return {{"width", size.width}, {"height", size.height}}; }
    Json operator()(double number) const { return Json(number); }
    Json operator()(const std::string& text) const { return Json(text); }
    Json operator()(bool flag) const { return Json(flag); }
  };
  return std::visit(ToJson{}, answer);
}

}  // namespace dorvel
