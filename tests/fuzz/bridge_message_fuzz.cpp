// A page's message as the shell decodes it, handled by the bridge router
// against a host without a display, and the field reads a command makes of
// its arguments. Whatever the page sends, a message it can be answered on is
// answered exactly once, to that page.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/bridge_protocol.hpp"
#include "core/command_args.hpp"
#include "core/json_document.hpp"
#include "core/window_ops.hpp"
#include "shell/bridge_router.hpp"
#include "storage/persisted_state.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// What a command body does with its arguments: typed reads, and a whole
// record for save_app_state.
void read_like_a_command(const std::string& command, const dorvel::Json& args) {
  // Each key is asked for whatever the command is, so both the required and the optional read meet
  // missing and wrongly typed values.
  dorvel::CommandArgs reader(command, args);
  for (const char* key : {"text", "modelMode", "language", "prompt", "modelKey", "targetApp"}) {
    (void)reader.required_string(key);
    (void)reader.optional_string(key);
  }
  (void)reader.required_bool("useGpu");
  (void)reader.optional_bool("submitAfterPaste");
  // One star opens the result and the other reaches the object it refers to, so decoding runs only
  // when "state" is an object.
  if (auto state = reader.required_object("state")) {
    (void)dorvel::decode_persisted_state(dorvel::json_value_from(**state));
  }
}

// Two windows that answer every query; keeps the replies delivered on the
// harness's own thread. What other threads post is dropped: commands are not
// run here.
class FuzzHost final : public dorvel::ShellHost {
 public:
  bool has_window(std::string_view label) override {
    return label == dorvel::kMainWindowLabel || label == dorvel::kOverlayWindowLabel;
  }
  bool show(std::string_view label) override { return has_window(label); }
  bool unminimize(std::string_view label) override { return has_window(label); }
  bool focus(std::string_view label) override { return has_window(label); }
  bool hide(std::string_view label) override { return has_window(label); }
  void exit(int) override {}
  void create_window(const dorvel::WindowConfig&) override {}
  std::vector<std::string> window_labels() const override {
    return {dorvel::kMainWindowLabel, dorvel::kOverlayWindowLabel};
  }
  void deliver(std::string_view label, const dorvel::Json& message) override {
    (void)dorvel::bridge_delivery_script(message);
    if (message.value("type", "") == "reply") {
      replies.emplace_back(std::string(label), message.value("id", std::int64_t{-1}));
    }
  }
  void change_window(std::string_view, const dorvel::WindowChange&) override {}
  dorvel::WindowAnswer query_window(std::string_view, dorvel::WindowQuery query) override {
    if (query == dorvel::WindowQuery::OuterSize) return dorvel::WindowSize{10, 10};
    return query == dorvel::WindowQuery::Title ? dorvel::WindowAnswer(std::string("t")) : dorvel::WindowAnswer(true);
  }
  void post(std::function<void()> work) override {
    if (std::this_thread::get_id() == owner_) work();
  }

  std::vector<std::pair<std::string, std::int64_t>> replies;

 private:
  std::thread::id owner_ = std::this_thread::get_id();
};

class OneMonitor final : public dorvel::Monitors {
 public:
  std::optional<dorvel::MonitorInfo> primary() override { return monitor(); }
  std::vector<dorvel::MonitorInfo> all() override { return {monitor()}; }
  dorvel::WindowPoint cursor_position() override { return {1, 1}; }

 private:
  static dorvel::MonitorInfo monitor() { return {"m", {0, 0, 100, 100}, {0, 0, 100, 90}, 1}; }
};

class AnsweringShortcuts final : public dorvel::GlobalShortcuts {
 public:
  void register_shortcut(std::string_view, std::string_view, Done done) override { done({}); }
  std::expected<void, std::string> unregister(std::string_view) override { return {}; }
  std::expected<bool, std::string> is_registered(std::string_view) const override { return false; }
};

class NoEvents final : public dorvel::EventSink {
 public:
  void emit(std::string_view, const dorvel::Json&) override {}
  void emit_to(std::string_view, std::string_view, const dorvel::Json&) override {}
};

struct Shell {
  std::shared_ptr<FuzzHost> host = std::make_shared<FuzzHost>();
  // No restart facility: a process message must never replace the harness.
  dorvel::BridgeRouter router{dorvel::AppHandle(dorvel::AppPaths{}, std::make_shared<NoEvents>()),
                              std::make_shared<dorvel::Dispatcher>(), host,
                              dorvel::ShellFacilities{.monitors = std::make_shared<OneMonitor>()}};
  Shell() { router.set_global_shortcuts(std::make_shared<AnsweringShortcuts>()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = dorvel::parse_bridge_message(text, kToken);
  if (const auto* invoke = parsed ? std::get_if<dorvel::InvokeCall>(&parsed->call) : nullptr) {
    // A command runs on the command thread; here, its argument reads.
    FUZZ_CHECK(invoke->args.is_object());
    read_like_a_command(invoke->command, invoke->args);
    return 0;
  }
  static Shell shell;
  shell.host->replies.clear();
  shell.router.on_message(dorvel::kOverlayWindowLabel, kToken, text);
  const std::optional<std::int64_t> id = parsed ? std::optional(parsed->id) : parsed.error().id;
  if (!id) {
    FUZZ_CHECK(shell.host->replies.empty());
    return 0;
  }
  FUZZ_CHECK(shell.host->replies.size() == 1);
  FUZZ_CHECK(shell.host->replies.front().first == dorvel::kOverlayWindowLabel);
  FUZZ_CHECK(shell.host->replies.front().second == *id);
  return 0;
}
