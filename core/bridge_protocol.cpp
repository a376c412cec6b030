#include "core/bridge_protocol.hpp"

#include <fmt/format.h>

namespace dorvel {

std::string BridgeRequest::text(const char* key) const { return body.at(key).get<std::string>(); }

Json BridgeRequest::args() const {
  auto it = body.find("args");
  if (it == body.end() || it->is_null()) return Json::object();
  return *it;
}

std::optional<std::string> BridgeRequest::optional_text(const char* key) const {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

namespace {

using Check = std::expected<void, std::string>;

Check require_string(const Json& body, const char* key, bool nullable = false) {
  auto it = body.find(key);
  if (it != body.end() && it->is_string()) return {};
  if (nullable && (it == body.end() || it->is_null())) return {};
  return std::unexpected(fmt::format("Bridge message field {} must be a string", key));
}

Check require_args_object(const Json& body) {
  auto it = body.find("args");
  if (it == body.end() || it->is_null() || it->is_object()) return {};
  return std::unexpected(std::string("Bridge message field args must be an object"));
}

Check require_op(const Json& body, std::initializer_list<std::string_view> ops, std::string_view kind) {
  if (auto ok = require_string(body, "op"); !ok) return ok;
  const auto& op = body["op"].get_ref<const std::string&>();
  for (auto allowed : ops) {
    if (op == allowed) return {};
  }
  return std::unexpected(fmt::format("Unknown {} operation {}", kind, op));
}

Check require_number(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it != body.end() && it->is_number()) return {};
  return std::unexpected(fmt::format("Bridge message field {} must be a number", key));
}

struct KindEntry {
  std::string_view name;
  BridgeKind kind;
};
constexpr KindEntry kKinds[] = {
    {"invoke", BridgeKind::Invoke}, {"emit", BridgeKind::Emit},         {"window", BridgeKind::Window},
    {"monitors", BridgeKind::Monitors}, {"app", BridgeKind::App},       {"shortcut", BridgeKind::Shortcut},
    {"process", BridgeKind::Process}, {"updater", BridgeKind::Updater},
};

Check validate(BridgeKind kind, const Json& body) {
  switch (kind) {
    case BridgeKind::Invoke:
      if (auto ok = require_string(body, "command"); !ok) return ok;
      return require_args_object(body);
    case BridgeKind::Emit:
      if (auto ok = require_string(body, "event"); !ok) return ok;
      return require_string(body, "target", true);
    case BridgeKind::Window:
      if (auto ok = require_string(body, "label", true); !ok) return ok;
      if (auto ok = require_string(body, "op"); !ok) return ok;
      return require_args_object(body);
    case BridgeKind::Monitors:
      if (auto ok = require_op(body, {"primary", "all", "at", "cursorPosition"}, "monitors"); !ok) return ok;
      if (body["op"] == "at") {
        if (auto ok = require_number(body, "x"); !ok) return ok;
        return require_number(body, "y");
      }
      return {};
    case BridgeKind::App:
      return require_op(body, {"name", "version", "identifier"}, "app");
    case BridgeKind::Shortcut:
      if (auto ok = require_op(body, {"register", "unregister", "isRegistered"}, "shortcut"); !ok) return ok;
      return require_string(body, "accelerator");
    case BridgeKind::Process:
      return require_op(body, {"restart"}, "process");
    case BridgeKind::Updater:
      return require_op(body, {"check", "downloadAndInstall"}, "updater");
  }
  return {};
}

}  // namespace

std::expected<BridgeRequest, BridgeRejection> parse_bridge_message(std::string_view text) {
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return std::unexpected(BridgeRejection{std::nullopt, "Bridge message is not a JSON object"});
  }
  auto id = body.find("id");
  if (id == body.end() || !id->is_number_integer()) {
    return std::unexpected(BridgeRejection{std::nullopt, "Bridge message has no integer id"});
  }
  BridgeRequest request;
  request.id = id->get<std::int64_t>();
  auto kind = body.find("kind");
  if (kind == body.end() || !kind->is_string()) {
    return std::unexpected(BridgeRejection{request.id, "Bridge message field kind must be a string"});
  }
  const auto& kind_name = kind->get_ref<const std::string&>();
  const KindEntry* entry = nullptr;
  for (const auto& candidate : kKinds) {
    if (candidate.name == kind_name) entry = &candidate;
  }
  if (entry == nullptr) {
    return std::unexpected(BridgeRejection{request.id, fmt::format("Unknown bridge message kind {}", kind_name)});
  }
  if (auto ok = validate(entry->kind, body); !ok) {
    return std::unexpected(BridgeRejection{request.id, ok.error()});
  }
  request.kind = entry->kind;
  request.body = std::move(body);
  return request;
}

Json bridge_reply(std::int64_t id, const std::expected<Json, std::string>& result) {
  Json message = {{"type", "reply"}, {"id", id}, {"ok", result.has_value()}};
  if (result) {
    message["value"] = *result;
  } else {
    message["error"] = result.error();
  }
  return message;
}

Json bridge_event(std::string_view event, const Json& payload) {
  return {{"type", "event"}, {"event", event}, {"payload", payload}};
}

Json bridge_shortcut(std::string_view accelerator, bool pressed) {
  return {{"type", "shortcut"}, {"accelerator", accelerator}, {"state", pressed ? "Pressed" : "Released"}};
}

Json bridge_window_event(std::string_view event, const Json& payload) {
  return {{"type", "window"}, {"event", event}, {"payload", payload}};
}

Json bridge_updater_event(std::int64_t id, const Json& event) {
  return {{"type", "updater"}, {"id", id}, {"event", event}};
}

std::string bridge_delivery_script(const Json& message) {
  // JSON is valid JavaScript; replacing invalid UTF-8 keeps one bad byte in a
  // transcript from losing the whole message.
  return fmt::format("window.__dorvelReceive && window.__dorvelReceive({});",
                     message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace dorvel
