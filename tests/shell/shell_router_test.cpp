// The bridge router and the window operations against a scripted shell host:
// what the pages ask for reaches the right facility, and every answer goes
// to the page that asked, on the UI thread. No display needed.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

#include "core/app_info.hpp"
#include "core/bridge_protocol.hpp"
#include "core/window_config.hpp"
#include "core/window_ops.hpp"
#include "platform/scripted/scripted_shell.hpp"
#include "shell/bridge_router.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kMain = kMainWindowLabel;
constexpr const char* kOverlay = kOverlayWindowLabel;

struct Harness {
  explicit Harness(ShellFacilities facilities = {}) : router(t.app, make_dispatcher(), host, std::move(facilities)) {
    for (const auto& config : kWindowConfigs) host->create_window(config);
  }

  std::shared_ptr<const Dispatcher> make_dispatcher() {
    auto dispatcher = std::make_shared<Dispatcher>();
    dispatcher->add("echo", CommandMode::Sync, [this](const AppHandle&, const CommandArgs& args) -> CommandResult {
      command_threads.push_back(std::this_thread::get_id());
      auto text = args.required_string("text");
      if (!text) return std::unexpected(text.error());
      return Json(*text);
    });
    return dispatcher;
  }

  // The page of `label` posts `fields` (a JSON object without its token).
  void send(const std::string& label, Json fields) {
    fields["token"] = std::string(kToken);
    router.on_message(label, kToken, fields.dump());
  }

  // The reply to `id` that window's page got, once it has come.
  std::optional<Json> reply(std::string_view label, std::int64_t id) const {
    for (const auto& message : host->delivered_to(label)) {
      if (message.value("type", "") == "reply" && message.value("id", -1) == id) return message;
    }
    return std::nullopt;
  }
  Json await_reply(std::string_view label, std::int64_t id) {
    EXPECT_TRUE(host->run_posted([&] { return reply(label, id).has_value(); })) << "no reply " << id << " to " << label;
    return reply(label, id).value_or(Json(nullptr));
  }
  std::size_t replies(std::string_view label) const {
    std::size_t count = 0;
    for (const auto& message : host->delivered_to(label)) count += message.value("type", "") == "reply";
    return count;
  }

  testing::TestApp t;
  std::vector<std::thread::id> command_threads;
  std::shared_ptr<ScriptedShellHost> host = std::make_shared<ScriptedShellHost>();
  BridgeRouter router;
};

Json ok(const Json& value) { return {{"ok", true}, {"value", value}}; }
Json failed(const std::string& error) { return {{"ok", false}, {"error", error}}; }
Json outcome(const Json& reply) {
  if (reply.value("ok", false)) return ok(reply["value"]);
  return failed(reply.value("error", ""));
}

TEST(BridgeRouter, CommandsRunOnTheCommandThreadInOrderAndOnlyTheAskingPageIsAnswered) {
  Harness h;
  for (int id = 1; id <= 3; ++id) {
    h.send(kOverlay, {{"id", id}, {"kind", "invoke"}, {"command", "echo"}, {"args", {{"text", std::to_string(id)}}}});
  }
  h.send(kOverlay, {{"id", 4}, {"kind", "invoke"}, {"command", "no_such_command\u001b[2J\n" + std::string(200, 'z')}});
  EXPECT_EQ(outcome(h.await_reply(kOverlay, 4)),
            failed("Unknown command: no_such_command\\u001b[2J\\n" + std::string(60, 'z') + "..."));

  std::vector<std::int64_t> order;
  for (const auto& message : h.host->delivered_to(kOverlay)) order.push_back(message.value("id", -1));
  EXPECT_EQ(order, (std::vector<std::int64_t>{1, 2, 3, 4}));
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(outcome(*h.reply(kOverlay, id)), ok(std::to_string(id)));
  EXPECT_EQ(h.replies(kMain), 0u);
  // The commands ran off the UI thread; their replies reached the page on it.
  ASSERT_EQ(h.command_threads.size(), 3u);
  for (auto thread : h.command_threads) EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_TRUE(h.host->stayed_on_ui_thread());
}

TEST(BridgeRouter, OnlyThePagesOwnScriptIsHeardAndEveryOtherIdIsAnswered) {
  Harness h;
  struct Case {
    std::string text;
    std::optional<std::int64_t> answered;
    std::string error;
  };
  const std::string token = "\"token\":\"" + std::string(kToken) + "\"";
  const Case cases[] = {
      // Another window's or a child frame's token: dropped, nothing runs.
      {R"({"id":1,"kind":"invoke","command":"echo","token":"ffffffffffffffffffffffffffffffff"})", std::nullopt, ""},
      {R"({"id":2,"kind":"invoke","command":"echo"})", std::nullopt, ""},
      // The page's own, malformed: answered with the reason, also when the
      // JSON breaks off after the id and token.
      {"{\"id\":3,\"kind\":\"invoke\",\"command\":\"echo\",\"token\":\"" + std::string(kToken) + "\",", 3,
       "Bridge message is not valid JSON"},
      {"{\"id\":4," + token + ",\"kind\":\"telepathy\"}", 4, "Unknown bridge message kind telepathy"},
      {"{\"id\":5," + token + ",\"kind\":\"window\",\"op\":7}", 5, "Bridge message field op must be a string"},
  };
  for (const auto& c : cases) h.router.on_message(kMain, kToken, c.text);
  h.host->run_posted([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(h.command_threads.empty());
  EXPECT_EQ(h.replies(kMain), 3u);
  for (const auto& c : cases) {
    if (c.answered) {
      EXPECT_EQ(outcome(*h.reply(kMain, *c.answered)), failed(c.error)) << c.text;
    }
  }
  EXPECT_EQ(h.replies(kOverlay), 0u);
}

TEST(ShellEventSink, EventsReachEveryWindowOrTheOneNamedOnTheUiThread) {
  auto host = std::make_shared<ScriptedShellHost>();
  for (const auto& config : kWindowConfigs) host->create_window(config);
  ShellEventSink sink;
  // Before the windows are attached, events have nowhere to go.
  sink.emit("early", nullptr);
  sink.attach(host);
  std::thread core([&] {
    sink.emit("model-download-progress", {{"percent", 40}});
    sink.emit_to(kOverlay, "level", 0.5);
  });
  core.join();
  auto count = [&](std::string_view label) { return host->delivered_to(label).size(); };
  ASSERT_TRUE(host->run_posted([&] { return count(kOverlay) == 2; }));
  EXPECT_EQ(host->delivered_to(kMain),
            (std::vector<Json>{bridge_event("model-download-progress", {{"percent", 40}})}));
  EXPECT_EQ(host->delivered_to(kOverlay),
            (std::vector<Json>{bridge_event("model-download-progress", {{"percent", 40}}),
                               bridge_event("level", 0.5)}));
  EXPECT_TRUE(host->stayed_on_ui_thread());

  // A page's own emit: to one window or all, and the sender is answered.
  Harness h;
  h.send(kOverlay, {{"id", 7}, {"kind", "emit"}, {"event", "hello"}, {"target", kMain}, {"payload", 1}});
  h.send(kOverlay, {{"id", 8}, {"kind", "emit"}, {"event", "all"}});
  EXPECT_EQ(h.host->delivered_to(kMain), (std::vector<Json>{bridge_event("hello", 1), bridge_event("all", nullptr)}));
  EXPECT_EQ(h.host->delivered_to(kOverlay),
            (std::vector<Json>{bridge_reply(7, Json(nullptr)), bridge_event("all", nullptr),
                               bridge_reply(8, Json(nullptr))}));
}

TEST(WindowOps, EveryPermittedNameDecodesToItsOperation) {
  struct Case {
    const char* op;
    Json args;
    WindowOp decoded;
  };
  const Case cases[] = {
      {"show", {}, WindowChange{WindowAction::Show}},
      {"hide", {}, WindowChange{WindowAction::Hide}},
      {"unminimize", {}, WindowChange{WindowAction::Unminimize}},
      {"toggleMaximize", {}, WindowChange{WindowAction::ToggleMaximize}},
      {"setPosition", {{"x", 10.5}, {"y", -20}}, WindowChange{MoveWindow{10.5, -20}}},
      {"setHeight", {{"height", 150}}, WindowChange{SetWindowHeight{150}}},
      {"setAlwaysOnTop", {{"value", true}}, WindowChange{SetWindowFlag{WindowFlag::AlwaysOnTop, true}}},
      {"setFocusable", {{"value", false}}, WindowChange{SetWindowFlag{WindowFlag::Focusable, false}}},
      {"setIgnoreCursorEvents", {{"value", true}}, WindowChange{SetWindowFlag{WindowFlag::IgnoreCursorEvents, true}}},
      {"outerPosition", {}, WindowQuery::OuterPosition},
      {"innerPosition", {}, WindowQuery::InnerPosition},
      {"outerSize", {}, WindowQuery::OuterSize},
      {"innerSize", {}, WindowQuery::InnerSize},
      {"scaleFactor", {}, WindowQuery::ScaleFactor},
      {"title", {}, WindowQuery::Title},
      {"theme", {}, WindowQuery::Theme},
      {"isVisible", {}, WindowQuery::IsVisible},
      {"isFocused", {}, WindowQuery::IsFocused},
      {"isMaximized", {}, WindowQuery::IsMaximized},
      {"isMinimized", {}, WindowQuery::IsMinimized},
      {"isAlwaysOnTop", {}, WindowQuery::IsAlwaysOnTop},
      {"isDecorated", {}, WindowQuery::IsDecorated},
      {"isResizable", {}, WindowQuery::IsResizable},
      {"isClosable", {}, WindowQuery::IsClosable},
      {"isEnabled", {}, WindowQuery::IsEnabled},
      {"isFullscreen", {}, WindowQuery::IsFullscreen},
      {"isMaximizable", {}, WindowQuery::IsMaximizable},
      {"isMinimizable", {}, WindowQuery::IsMinimizable},
      {"list", {}, ListWindows{}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_window_op(c.op, c.args);
    ASSERT_TRUE(decoded) << c.op << ": " << decoded.error().error;
    EXPECT_TRUE(*decoded == c.decoded) << c.op;
  }
  using Reason = WindowOpRejection::Reason;
  struct Refused {
    const char* op;
    Json args;
    Reason reason;
    const char* error;
  };
  const Refused refused[] = {
      {"setSize", {{"width", 1}, {"height", 1}}, Reason::NotPermitted, "Window operation setSize is not permitted"},
      {"close", {}, Reason::NotPermitted, "Window operation close is not permitted"},
      {"", {}, Reason::NotPermitted, "Window operation  is not permitted"},
      {"setPosition", {{"x", 1}}, Reason::BadArguments, "Window operation setPosition needs a number y"},
      {"setPosition", {{"x", "1"}, {"y", 2}}, Reason::BadArguments, "Window operation setPosition needs a number x"},
      {"setHeight", {{"height", "tall"}}, Reason::BadArguments, "Window operation setHeight needs a number height"},
      {"setAlwaysOnTop", {}, Reason::BadArguments, "Window operation setAlwaysOnTop needs a boolean value"},
      {"setIgnoreCursorEvents", {{"value", 1}}, Reason::BadArguments,
       "Window operation setIgnoreCursorEvents needs a boolean value"},
  };
  for (const auto& c : refused) {
    auto decoded = decode_window_op(c.op, c.args);
    ASSERT_FALSE(decoded) << c.op;
    EXPECT_EQ(decoded.error().reason, c.reason) << c.op;
    EXPECT_EQ(decoded.error().error, c.error) << c.op;
  }
}

TEST(BridgeRouter, WindowOpsReachTheNamedOrTheCallingWindow) {
  Harness h;
  h.host->set_answer(kMain, WindowQuery::OuterSize, WindowSize{1040, 820});
  h.host->set_answer(kOverlay, WindowQuery::IsVisible, true);
  h.host->set_answer(kMain, WindowQuery::OuterPosition, WindowPoint{-5, 30});
  h.host->set_answer(kMain, WindowQuery::Title, std::string("Dorvel"));
  struct Case {
    const char* caller;
    Json label;  // null: the caller's own window
    const char* op;
    Json args;
    Json outcome;
    const char* journal;  // what the host was asked, if anything
  };
  const Case cases[] = {
      {kOverlay, nullptr, "show", {}, ok(nullptr), "change voice-meter show"},
      {kOverlay, kMain, "hide", {}, ok(nullptr), "change main hide"},
      {kMain, nullptr, "setPosition", {{"x", 10.5}, {"y", -20}}, ok(nullptr), "change main move 10.5,-20"},
      {kMain, kOverlay, "setAlwaysOnTop", {{"value", true}}, ok(nullptr), "change voice-meter alwaysOnTop true"},
      {kMain, nullptr, "outerSize", {}, ok({{"width", 1040}, {"height", 820}}), nullptr},
      {kMain, nullptr, "outerPosition", {}, ok({{"x", -5}, {"y", 30}}), nullptr},
      {kMain, nullptr, "title", {}, ok("Dorvel"), nullptr},
      {kMain, kOverlay, "isVisible", {}, ok(true), nullptr},
      {kOverlay, nullptr, "list", {}, ok({kMain, kOverlay}), nullptr},
      // Refusals: not permitted before an unknown window, an unknown window
      // before bad arguments.
      {kMain, nullptr, "setSize", {}, failed("Window operation setSize is not permitted"), nullptr},
      {kMain, "ghost", "close", {}, failed("Window operation close is not permitted"), nullptr},
      {kMain, "ghost", "show", {}, failed("Window ghost not found"), nullptr},
      {kMain, "ghost", "setPosition", {}, failed("Window ghost not found"), nullptr},
      {kMain, nullptr, "setPosition", {{"x", 1}}, failed("Window operation setPosition needs a number y"), nullptr},
      {kMain, nullptr, "setFocusable", {{"value", "no"}}, failed("Window operation setFocusable needs a boolean value"),
       nullptr},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    auto before = h.host->journal().size();
    h.send(c.caller, {{"id", ++id}, {"kind", "window"}, {"label", c.label}, {"op", c.op}, {"args", c.args}});
    EXPECT_EQ(outcome(h.await_reply(c.caller, id)), c.outcome) << c.op;
    auto journal = h.host->journal();
    std::vector<std::string> changes;
    for (auto i = before; i < journal.size(); ++i) {
      if (journal[i].starts_with("change ")) changes.push_back(journal[i]);
    }
    EXPECT_EQ(changes, c.journal ? std::vector<std::string>{c.journal} : std::vector<std::string>{}) << c.op;
  }
}

TEST(BridgeRouter, ShortcutsGoToTheBackendAndPressesToTheRegisteringPage) {
  Harness h;
  h.send(kMain, {{"id", 1}, {"kind", "shortcut"}, {"op", "register"}, {"accelerator", "Control+Space"}});
  EXPECT_EQ(outcome(h.await_reply(kMain, 1)), failed("Global shortcuts are not available"));

  auto shortcuts = std::make_shared<ScriptedGlobalShortcuts>(h.router.shortcut_listener());
  h.router.set_global_shortcuts(shortcuts);
  shortcuts->take_elsewhere("Alt+F1");
  h.send(kOverlay, {{"id", 2}, {"kind", "shortcut"}, {"op", "register"}, {"accelerator", "Control+Space"}});
  h.send(kMain, {{"id", 3}, {"kind", "shortcut"}, {"op", "register"}, {"accelerator", "Alt+F1"}});
  h.send(kMain, {{"id", 4}, {"kind", "shortcut"}, {"op", "isRegistered"}, {"accelerator", "Control+Space"}});
  EXPECT_EQ(outcome(h.await_reply(kOverlay, 2)), ok(nullptr));
  EXPECT_EQ(outcome(h.await_reply(kMain, 3)), failed("Shortcut Alt+F1 is already taken by another application"));
  EXPECT_EQ(outcome(h.await_reply(kMain, 4)), ok(true));
  EXPECT_EQ(shortcuts->journal(),
            (std::vector<std::string>{"register voice-meter Control+Space", "register main Alt+F1"}));

  // The backend reports from a thread of its own; the registering page hears
  // it on the UI thread, and no other page does.
  std::thread keyboard([&] {
    shortcuts->press("Control+Space", true);
    shortcuts->press("Control+Space", false);
  });
  keyboard.join();
  const Json pressed = bridge_shortcut("Control+Space", true), released = bridge_shortcut("Control+Space", false);
  auto heard = [&](std::string_view label) {
    std::vector<Json> out;
    for (const auto& message : h.host->delivered_to(label)) {
      if (message.value("type", "") == "shortcut") out.push_back(message);
    }
    return out;
  };
  ASSERT_TRUE(h.host->run_posted([&] { return heard(kOverlay).size() == 2; }));
  EXPECT_EQ(heard(kOverlay), (std::vector<Json>{pressed, released}));
  EXPECT_TRUE(heard(kMain).empty());
  EXPECT_TRUE(h.host->stayed_on_ui_thread());

  // A desktop that asks the user answers later, from elsewhere.
  shortcuts->hold_answers(true);
  h.send(kMain, {{"id", 5}, {"kind", "shortcut"}, {"op", "register"}, {"accelerator", "Control+Space"}});
  EXPECT_FALSE(h.reply(kMain, 5));
  std::thread desktop([&] { shortcuts->answer_held(); });
  desktop.join();
  EXPECT_EQ(outcome(h.await_reply(kMain, 5)), ok(nullptr));
  shortcuts->press("Control+Space", true);
  ASSERT_TRUE(h.host->run_posted([&] { return heard(kMain).size() == 1; }));
  EXPECT_EQ(heard(kOverlay).size(), 2u);

  h.send(kMain, {{"id", 6}, {"kind", "shortcut"}, {"op", "unregister"}, {"accelerator", "Control+Space"}});
  h.send(kMain, {{"id", 7}, {"kind", "shortcut"}, {"op", "isRegistered"}, {"accelerator", "Control+Space"}});
  EXPECT_EQ(outcome(h.await_reply(kMain, 6)), ok(nullptr));
  EXPECT_EQ(outcome(h.await_reply(kMain, 7)), ok(false));
  EXPECT_FALSE(shortcuts->press("Control+Space", true));
}

// Throws where the router asks for the monitors, as an exhausted allocator
// would.
class ThrowingMonitors final : public Monitors {
 public:
  std::optional<MonitorInfo> primary() override { throw std::bad_alloc(); }
  std::vector<MonitorInfo> all() override { return {}; }
  WindowPoint cursor_position() override { return {}; }
};

TEST(BridgeRouter, MonitorsAppProcessAndUpdaterRequests) {
  auto monitors = std::make_shared<ScriptedMonitors>();
  const MonitorInfo left{"Left", {0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1};
  const MonitorInfo right{std::nullopt, {1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}, 2};
  monitors->monitors = {left, right};
  monitors->primary_index = 1;
  monitors->cursor = {2000, 15};
  auto restart = std::make_shared<ScriptedRestart>();
  restart->error = "Failed to restart: No such file or directory";
  Harness h(ShellFacilities{.monitors = monitors, .restart = restart});

  struct Case {
    const char* caller;
    Json request;
    Json outcome;
  };
  const Case cases[] = {
      {kMain, {{"kind", "monitors"}, {"op", "primary"}}, ok(monitor_json(right))},
      {kMain, {{"kind", "monitors"}, {"op", "all"}}, ok({monitor_json(left), monitor_json(right)})},
      {kMain, {{"kind", "monitors"}, {"op", "at"}, {"x", 1919.5}, {"y", 1079}}, ok(monitor_json(left))},
      {kMain, {{"kind", "monitors"}, {"op", "at"}, {"x", 1920}, {"y", 0}}, ok(monitor_json(right))},
      {kMain, {{"kind", "monitors"}, {"op", "at"}, {"x", 100}, {"y", 1080}}, ok(nullptr)},
      {kMain, {{"kind", "monitors"}, {"op", "cursorPosition"}}, ok({{"x", 2000}, {"y", 15}})},
      {kOverlay, {{"kind", "app"}, {"op", "name"}}, ok(app_info::kProductName)},
      {kOverlay, {{"kind", "app"}, {"op", "version"}}, ok(std::string(app_info::version()))},
      {kOverlay, {{"kind", "app"}, {"op", "identifier"}}, ok(app_info::kIdentifier)},
      {kMain, {{"kind", "process"}, {"op", "restart"}}, failed("Failed to restart: No such file or directory")},
      {kOverlay, {{"kind", "updater"}, {"op", "check"}}, failed("The updater is available to the main window only")},
      // Before setup gave it an updater.
      {kMain, {{"kind", "updater"}, {"op", "check"}}, failed("An update check or install is already running")},
  };
  std::int64_t id = 0;
  for (const auto& c : cases) {
    Json request = c.request;
    request["id"] = ++id;
    h.send(c.caller, request);
    EXPECT_EQ(outcome(h.await_reply(c.caller, id)), c.outcome) << c.request.dump();
  }
  EXPECT_EQ(monitor_json(right)["name"], nullptr);
  EXPECT_EQ(restart->started, (std::vector<std::string>{"this program"}));

  // Whatever a request throws becomes its reply.
  Harness broken(ShellFacilities{.monitors = std::make_shared<ThrowingMonitors>()});
  broken.send(kMain, {{"id", 1}, {"kind", "monitors"}, {"op", "primary"}});
  EXPECT_EQ(outcome(broken.await_reply(kMain, 1)), failed("Bridge request failed: std::bad_alloc"));
}

}  // namespace
}  // namespace dorvel
