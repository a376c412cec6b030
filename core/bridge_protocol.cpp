#include "core/bridge_protocol.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/json_bounds.hpp"
#include "core/random_token.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace dorvel {

namespace {

using Check = std::expected<void, std::string>;

// With `nullable`, a missing or null field passes too, but a number or an object still fails.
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

Check require_number(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it != body.end() && it->is_number()) return {};
  return std::unexpected(fmt::format("Bridge message field {} must be a number", key));
}

template <class Op>
struct OpName {
  std::string_view name;
  Op op;
};

template <class Op, std::size_t N>
std::expected<Op, std::string> decode_op(const Json& body, const OpName<Op> (&names)[N], std::string_view kind) {
  DORVEL_TRY(require_string(body, "op"));
  const auto& op = body["op"].get_ref<const std::string&>();
  for (const auto& each : names) {
    if (each.name == op) return each.op;
  }
  return std::unexpected(fmt::format("Unknown {} operation {}", kind, printable_excerpt(op)));
}

constexpr OpName<MonitorsOp> kMonitorsOps[] = {{"primary", MonitorsOp::Primary},
                                               {"all", MonitorsOp::All},
                                               {"at", MonitorsOp::At},
                                               {"cursorPosition", MonitorsOp::CursorPosition}};
constexpr OpName<AppOp> kAppOps[] = {{"name", AppOp::Name}, {"version", AppOp::Version}, {"identifier", AppOp::Identifier}};
constexpr OpName<ShortcutOp> kShortcutOps[] = {{"register", ShortcutOp::Register},
                                               {"unregister", ShortcutOp::Unregister},
                                               {"isRegistered", ShortcutOp::IsRegistered}};
constexpr OpName<bool> kProcessOps[] = {{"restart", true}};
constexpr OpName<UpdaterOp> kUpdaterOps[] = {{"check", UpdaterOp::Check},
                                             {"downloadAndInstall", UpdaterOp::DownloadAndInstall}};

std::string string_at(const Json& body, const char* key) { return body.at(key).get<std::string>(); }

std::optional<std::string> optional_string_at(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

Json args_of(const Json& body) {
  auto it = body.find("args");
  if (it == body.end() || it->is_null()) return Json::object();
  return *it;
}

using Decoded = std::expected<BridgeCall, std::string>;

Decoded decode_invoke(const Json& body) {
  DORVEL_TRY(require_string(body, "command"));
  DORVEL_TRY(require_args_object(body));
  return InvokeCall{string_at(body, "command"), args_of(body)};
}

Decoded decode_emit(const Json& body) {
  DORVEL_TRY(require_string(body, "event"));
  DORVEL_TRY(require_string(body, "target", true));
  auto payload = body.find("payload");
  return EmitCall{string_at(body, "event"), payload == body.end() ? Json(nullptr) : *payload,
                  optional_string_at(body, "target")};
}

Decoded decode_window(const Json& body) {
  DORVEL_TRY(require_string(body, "label", true));
  DORVEL_TRY(require_string(body, "op"));
  DORVEL_TRY(require_args_object(body));
  return WindowCall{optional_string_at(body, "label"), decode_window_op(string_at(body, "op"), args_of(body))};
}

Decoded decode_monitors(const Json& body) {
  DORVEL_TRY_LET(MonitorsOp op, decode_op(body, kMonitorsOps, "monitors"));
  if (op != MonitorsOp::At) return MonitorsCall{op};
  DORVEL_TRY(require_number(body, "x"));
  DORVEL_TRY(require_number(body, "y"));
  return MonitorsCall{op, body["x"].get<double>(), body["y"].get<double>()};
}

Decoded decode_app(const Json& body) {
  DORVEL_TRY_LET(AppOp op, decode_op(body, kAppOps, "app"));
  return AppCall{op};
}

Decoded decode_shortcut(const Json& body) {
  DORVEL_TRY_LET(ShortcutOp op, decode_op(body, kShortcutOps, "shortcut"));
  DORVEL_TRY(require_string(body, "accelerator"));
  return ShortcutCall{op, string_at(body, "accelerator")};
}

Decoded decode_process(const Json& body) {
  DORVEL_TRY(decode_op(body, kProcessOps, "process"));
  return RestartCall{};
}

Decoded decode_updater(const Json& body) {
  DORVEL_TRY_LET(UpdaterOp op, decode_op(body, kUpdaterOps, "updater"));
  return UpdaterCall{op};
}

struct KindEntry {
  std::string_view name;
  Decoded (*decode)(const Json& body);
};
constexpr KindEntry kKinds[] = {
    {"invoke", decode_invoke},     {"emit", decode_emit}, {"window", decode_window},     {"monitors", decode_monitors},
    {"app", decode_app},           {"shortcut", decode_shortcut}, {"process", decode_process}, {"updater", decode_updater},
};

// The raw text of the top-level members "id" and "token", read lexically so
// that they can be found in a message the JSON parser refuses (a lone
// surrogate in a string, nesting too deep). A member given twice is not
// trusted.
struct TopLevelFields {
  // Empty when the member is absent, repeated or not a whole number that fits 64 bits.
  std::optional<std::int64_t> id;
  // A view into the scanned text without its quotes, so it must not outlive that text.
  std::optional<std::string_view> token;
};

// Text of nothing but space gives an empty view. Otherwise both searches succeed: " 7 " has its
// first and last match at 1, giving length 1.
std::string_view trim_json_space(std::string_view text) {
  const auto* space = " \t\r\n";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Follows only members at depth 1. In {"id":7,"token":"ab"} the colon at 5 makes "id" the key and
// sets value_start to 6, and the comma at 7 ends the value as "7". The closing brace ends the
// token's value the same way. An "id" inside a nested object sits at depth 2 and is ignored.
TopLevelFields scan_top_level_fields(std::string_view text) {
  std::size_t depth = 0;
  std::string_view last_string;  // the most recent string closed at depth 1
  std::string_view key;          // the member whose value is being read
  std::size_t value_start = 0;
  int id_seen = 0;
  int token_seen = 0;
  std::string_view id_text;
  std::string_view token_text;

  auto finish_member = [&](std::size_t end) {
    // No member is open, as in an empty object or a top-level array.
    if (key.empty()) return;
    std::string_view value = trim_json_space(text.substr(value_start, end - value_start));
    if (key == "id") {
      ++id_seen;
      id_text = value;
    } else if (key == "token") {
      ++token_seen;
      token_text = value;
    }
    key = {};
  };
  scan_json_text(
      text,
      [&](std::size_t i, char c) {
        switch (c) {
          case '{':
          case '[':
            ++depth;
            break;
          case '}':
          case ']':
            // The last member has no comma after it, so the bracket ends it, and this must happen
            // before the depth drops.
            if (depth == 1) finish_member(i);
            // The text may be malformed; a stray closing bracket must not wrap the unsigned depth.
            if (depth > 0) --depth;
            break;
          case ':':
            if (depth == 1 && key.empty()) {
              // An empty key means that no member is open, so a member named "" gets a space as
              // its name to keep its value tracked.
              key = last_string.empty() ? std::string_view(" ") : last_string;
              value_start = i + 1;
            }
            break;
          case ',':
            if (depth == 1) finish_member(i);
            break;
          default:
            break;
        }
        return true;
      },
      [&](std::string_view contents) {
        // String values land here as well; only a following colon turns the string into a key.
        if (depth == 1) last_string = contents;
      });

  TopLevelFields fields;
  std::int64_t id = 0;
  if (id_seen == 1) {
    auto parsed = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    // The number must use up the whole value: "7.5" stops at the point and "12x" at the letter, so
    // neither gives an id. Overflow is caught by the error code.
    if (!id_text.empty() && parsed.ec == std::errc() && parsed.ptr == id_text.data() + id_text.size()) fields.id = id;
  }
  // The length test keeps a lone quote from counting as both ends. Escapes are not decoded here,
  // so a token containing a backslash is treated as absent.
  if (token_seen == 1 && token_text.size() >= 2 && token_text.front() == '"' && token_text.back() == '"' &&
      token_text.find('\\') == std::string_view::npos) {
    fields.token = token_text.substr(1, token_text.size() - 2);
  }
  return fields;
}

// Compares without stopping at the first difference, so the time taken does
// not tell a guesser how much of the token was right.
bool same_token(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // XOR is zero only for equal bytes, and OR keeps any difference found earlier.
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  // An empty expected token matches nothing, not even an empty given one.
  return difference == 0 && !expected.empty();
}

constexpr const char* kForeignMessage = "Bridge message does not carry this page's token";

// Answers a message the parser refused, when it can be answered at all.
BridgeRejection unparsable(std::string_view text, std::string_view page_token, std::string error) {
  TopLevelFields fields = scan_top_level_fields(text);
  // Without a matching token the id is withheld even if the scan found one.
  if (!fields.token || !same_token(*fields.token, page_token)) return BridgeRejection{std::nullopt, kForeignMessage};
  return BridgeRejection{fields.id, std::move(error)};
}

}  // namespace

std::expected<BridgeRequest, BridgeRejection> parse_bridge_message(std::string_view text, std::string_view page_token) {
  auto parsed = parse_bounded_json(text);
  if (!parsed) return std::unexpected(unparsable(text, page_token, fmt::format("Bridge message is {}", parsed.error())));
  Json body = std::move(*parsed);
  if (!body.is_object()) {
    return std::unexpected(BridgeRejection{std::nullopt, "Bridge message is not a JSON object"});
  }
  auto token = body.find("token");
  if (token == body.end() || !token->is_string() || !same_token(token->get_ref<const std::string&>(), page_token)) {
    return std::unexpected(BridgeRejection{std::nullopt, kForeignMessage});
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
    return std::unexpected(BridgeRejection{request.id, fmt::format("Unknown bridge message kind {}", printable_excerpt(kind_name))});
  }
  auto call = entry->decode(body);
  if (!call) return std::unexpected(BridgeRejection{request.id, call.error()});
  request.call = std::move(*call);
  return request;
}

std::expected<std::string, std::string> new_bridge_token() {
  auto token = random_hex_token();
  if (!token) return std::unexpected(fmt::format("Failed to generate the bridge token: {}", token.error()));
  return token;
}

// `ok` tells the page which member to read: `value` on success, `error` on failure, never both.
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
  // Each inner pair starts with a string, which makes the JSON library build an object instead of
  // an array.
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

// The script does nothing in a page where the receiving function is not defined.
std::string bridge_delivery_script(const Json& message) {
  // JSON is valid JavaScript; replacing invalid UTF-8 keeps one bad byte in a
  // transcript from losing the whole message.
  return fmt::format("window.__dorvelReceive && window.__dorvelReceive({});",
                     message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace dorvel
