#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace dorvel {

// One validated message from a page (the wire format of docs/bridge.md).
// `body` is the whole message; every field the kind needs has been checked.
enum class BridgeKind { Invoke, Emit, Window, Monitors, App, Shortcut, Process, Updater };

struct BridgeRequest {
  std::int64_t id = 0;
  BridgeKind kind = BridgeKind::Invoke;
  Json body;

  // Typed access to fields validated by parse_bridge_message.
  std::string text(const char* key) const;
  // The args object, or an empty object when the message carried none.
  Json args() const;
  // A string field that may be null or missing.
  std::optional<std::string> optional_text(const char* key) const;
};

// Why a message was refused; the id is there when the message carried one,
// and only then can the page be answered.
struct BridgeRejection {
  std::optional<std::int64_t> id;
  std::string error;
};

// `page_token` is the secret the page's bridge script was given. A message
// that does not carry it did not come from that script in the page's top
// document (a child frame can post to the same channel) and is refused
// without an id, so nothing is ever answered to it. A message that cannot be
// parsed is still answered when its id and token can be read.
std::expected<BridgeRequest, BridgeRejection> parse_bridge_message(std::string_view text, std::string_view page_token);

// A fresh page secret: 32 lower-case hexadecimal digits from the system's
// secure random source.
std::expected<std::string, std::string> new_bridge_token();

// Messages to a page, as handed to window.__dorvelReceive.
Json bridge_reply(std::int64_t id, const std::expected<Json, std::string>& result);
Json bridge_event(std::string_view event, const Json& payload);
Json bridge_shortcut(std::string_view accelerator, bool pressed);
Json bridge_window_event(std::string_view event, const Json& payload);
// Progress of the updater call `id` (download events), before its reply.
Json bridge_updater_event(std::int64_t id, const Json& event);

// The script that hands `message` to the page.
std::string bridge_delivery_script(const Json& message);

}  // namespace dorvel
