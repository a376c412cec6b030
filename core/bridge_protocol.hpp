#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "core/window_ops.hpp"

namespace dorvel {

// One message from a page (the wire format of docs/bridge.md), decoded once:
// its kind and operation are a type and an enum here, so that nothing past
// the parser compares strings to decide what to do.
enum class MonitorsOp { Primary, All, At, CursorPosition };
enum class AppOp { Name, Version, Identifier };
enum class ShortcutOp { Register, Unregister, IsRegistered };
enum class UpdaterOp { Check, DownloadAndInstall };

struct InvokeCall {
  std::string command;
  Json args;  // an object, empty when the message carried none
};
struct EmitCall {
  std::string event;
  Json payload;                       // null when the message carried none
  std::optional<std::string> target;  // a window label; every window when absent
};
struct WindowCall {
  std::optional<std::string> label;  // the caller's own window when absent
  // A refused op is answered only after the target is known to exist, when
  // its arguments were wrong (see WindowOpRejection), so the refusal travels.
  std::expected<WindowOp, WindowOpRejection> op;
};
struct MonitorsCall {
  MonitorsOp op = MonitorsOp::Primary;
  double x = 0;  // for At
  double y = 0;
};
struct AppCall {
  AppOp op = AppOp::Name;
};
struct ShortcutCall {
  ShortcutOp op = ShortcutOp::Register;
  std::string accelerator;
};
struct RestartCall {};
struct UpdaterCall {
  UpdaterOp op = UpdaterOp::Check;
};
using BridgeCall =
    std::variant<InvokeCall, EmitCall, WindowCall, MonitorsCall, AppCall, ShortcutCall, RestartCall, UpdaterCall>;

struct BridgeRequest {
  std::int64_t id = 0;
  BridgeCall call;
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
