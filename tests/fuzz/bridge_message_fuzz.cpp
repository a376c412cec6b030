// A page's message as the shell decodes it, with every field access the
// shell then makes for its kind, and the reply or event it sends back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bridge_protocol.hpp"
#include "core/command_args.hpp"
#include "core/json_document.hpp"
#include "core/window_ops.hpp"
#include "storage/persisted_state.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// What a command body does with its arguments: typed reads, and a whole
// record for save_app_state.
void read_like_a_command(const std::string& command, const dorvel::Json& args) {
  dorvel::CommandArgs reader(command, args);
  for (const char* key : {"text", "modelMode", "language", "prompt", "modelKey", "targetApp"}) {
    (void)reader.required_string(key);
    (void)reader.optional_string(key);
  }
  (void)reader.required_bool("useGpu");
  (void)reader.optional_bool("submitAfterPaste");
  if (auto state = reader.required_object("state")) {
    (void)dorvel::decode_persisted_state(dorvel::json_value_from(**state));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = dorvel::parse_bridge_message(text, kToken);
  if (!parsed) {
    if (parsed.error().id) {
      (void)dorvel::bridge_delivery_script(dorvel::bridge_reply(*parsed.error().id, std::unexpected(parsed.error().error)));
    }
    return 0;
  }
  const dorvel::BridgeRequest& request = *parsed;
  std::string script;
  switch (request.kind) {
    case dorvel::BridgeKind::Invoke: {
      const std::string command = request.text("command");
      const dorvel::Json args = request.args();
      FUZZ_CHECK(args.is_object());
      read_like_a_command(command, args);
      script = dorvel::bridge_delivery_script(dorvel::bridge_reply(request.id, args));
      break;
    }
    case dorvel::BridgeKind::Emit: {
      dorvel::Json payload = request.body.contains("payload") ? request.body["payload"] : dorvel::Json(nullptr);
      (void)request.optional_text("target");
      script = dorvel::bridge_delivery_script(dorvel::bridge_event(request.text("event"), payload));
      break;
    }
    case dorvel::BridgeKind::Window: {
      (void)request.optional_text("label");
      // Decoding reads the arguments the op needs as the host gets them.
      (void)dorvel::decode_window_op(request.text("op"), request.args());
      break;
    }
    case dorvel::BridgeKind::Monitors:
      if (request.text("op") == "at") {
        (void)request.body["x"].get<double>();
        (void)request.body["y"].get<double>();
      }
      break;
    case dorvel::BridgeKind::App:
    case dorvel::BridgeKind::Process:
      (void)request.text("op");
      break;
    case dorvel::BridgeKind::Shortcut:
      (void)request.text("op");
      (void)request.text("accelerator");
      break;
  }
  script += dorvel::bridge_delivery_script(dorvel::bridge_reply(request.id, dorvel::Json(nullptr)));
  return 0;
}
