// The portal clients against our scripted portal on a private message bus:
// what they ask for (from the portal's journal), and what they make of the
// answers and signals.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "core/process.hpp"
#include "platform/wayland/portal/global_shortcuts_portal.hpp"
#include "platform/wayland/portal/portal_clipboard.hpp"
#include "platform/wayland/portal/remote_desktop_access.hpp"
#include "platform/wayland/portal/remote_desktop_portal.hpp"
#include "platform/wayland/portal_shortcuts.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class ScriptedPortal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One daemon serves the whole suite. g_test_dbus_up also points DBUS_SESSION_BUS_ADDRESS at
    // it, and the portal finds its bus by asking for the session bus.
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // Returns void because the ASSERT macros need it. The extra arguments go after the journal
  // option, as in {"--without", "RemoteDesktop"}.
  void start_portal(std::vector<std::string> extra = {}) {
    SpawnOptions options;
    // Counted before journal_file() is used below, so the first portal of a test writes
    // portal-1.jsonl and the next one portal-2.jsonl.
    ++portal_starts_;
    options.argv = {DORVEL_SCRIPTED_PORTAL, "--journal", journal_file().string()};
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    options.kill_with_parent = true;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    portal_ = std::move(*child);

    GError* error = nullptr;
    // A connection of its own rather than the process-wide session bus singleton, so TearDown can
    // drop it and each portal start gets a fresh one. The MESSAGE_BUS_CONNECTION flag makes GDBus
    // say Hello and obtain a unique name, by which the portal tells session owners apart.
    connection = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(connection, nullptr) << error->message;
    // The portal requests its name after exporting its objects, so an owned name means that calls
    // will find them.
    ASSERT_TRUE(eventually([&] { return name_owned(); })) << "the scripted portal did not take its name";
  }

  // A RemoteDesktop session on the running scripted portal, and its clipboard.
  void open_clipboard() {
    auto session = PortalRemoteDesktop::start(connection, std::nullopt, "");
    ASSERT_TRUE(session) << session.error();
    session_ = std::move(*session);
    auto clipboard = PortalClipboard::create(*session_);
    ASSERT_TRUE(clipboard) << clipboard.error();
    clipboard_ = std::move(*clipboard);
  }

  void TearDown() override {
    // The clipboard and session end while their portal is still there.
    clipboard_.reset();
    session_.reset();
    if (connection != nullptr) g_object_unref(connection);
    connection = nullptr;
    if (portal_.valid()) {
      [[maybe_unused]] auto killed = portal_.kill();
      [[maybe_unused]] auto waited = portal_.wait();
      portal_ = ChildProcess();
      // The name goes with the process; the next test's portal takes it anew.
      eventually([&] { return !name_owned(); });
    }
  }

  // Opens a short-lived connection for each probe, because TearDown asks after the fixture's own
  // connection is gone. A failed connection or call counts as not owned.
  bool name_owned() {
    GError* error = nullptr;
    GDBusConnection* probe = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (probe == nullptr) {
      g_error_free(error);
      return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(probe, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", portal::kBusName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // A gboolean, not a bool: the "b" format writes a whole int through the pointer.
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    g_object_unref(probe);
    return owned;
  }

  // Answers as the user or the desktop would.
  void control(const char* method, GVariant* arguments) {
    GError* error = nullptr;
    // The call is synchronous, so a scripted answer is in place before the test's next client
    // call. The floating arguments are consumed by the call and need no unref.
    GVariant* reply = g_dbus_connection_call_sync(connection, portal::kBusName, "/app/dorvel/ScriptedPortal",
                                                  "app.dorvel.ScriptedPortal", method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
  }

  // The same, for calls that answer.
  std::expected<portal::Variant, std::string> ask(const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, portal::kBusName, "/app/dorvel/ScriptedPortal",
                                                  "app.dorvel.ScriptedPortal", method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      std::string text = error->message;
      g_error_free(error);
      return std::unexpected(text);
    }
    return portal::Variant(reply);
  }

  // An application pastes: the portal asks the session for `mime_type` and
  // answers with what the session wrote and whether it said it succeeded.
  // A reader that stalls starts reading `stall_ms` late.
  struct Pasted {
    std::string bytes;
    bool success = false;
  };
  Pasted paste(const std::string& session, const char* mime_type, std::uint32_t stall_ms = 0) {
    auto reply = ask("Paste", g_variant_new("(osu)", session.c_str(), mime_type, stall_ms));
    EXPECT_TRUE(reply) << reply.error();
    if (!reply) return {};
    GVariant* data = nullptr;
    gboolean success = FALSE;
    g_variant_get(reply->get(), "(@ayb)", &data, &success);
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(data, &size, 1);
    Pasted pasted{std::string(static_cast<const char*>(bytes), size), success != FALSE};
    g_variant_unref(data);
    return pasted;
  }

  // Another application copies; `announce` tells the sessions (a copy made
  // before the session started was never announced to it).
  void other_copied(const std::vector<std::pair<std::string, std::string>>& formats, bool announce = true) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(say)"));
    for (const auto& [type, bytes] : formats) {
      g_variant_builder_add(&list, "(s@ay)", type.c_str(),
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1));
    }
    control("OtherCopied", g_variant_new("(a(say)b)", &list, announce));
  }

  // Reads the file afresh on each call and returns the entries in the order written. With no
  // method given, every parsed entry is returned.
  std::vector<Json> journal(std::string_view method = {}) {
    std::vector<Json> entries;
    std::string text = testing::read_file(journal_file());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // The last line may lack a newline: end is then npos and substr clamps the huge count to the
      // rest of the text. Parsing without exceptions lets a half-written line be skipped instead
      // of ending the test.
      Json entry = Json::parse(text.substr(start, end - start), nullptr, false);
      if (!entry.is_discarded() && (method.empty() || entry["method"] == std::string(method))) entries.push_back(entry);
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return entries;
  }

  // One journal per portal started.
  std::filesystem::path journal_file() const { return dir / ("portal-" + std::to_string(portal_starts_) + ".jsonl"); }

  static GTestDBus* bus_;
  testing::TempDir dir;
  ChildProcess portal_;
  std::unique_ptr<PortalRemoteDesktop> session_;
  std::unique_ptr<PortalClipboard> clipboard_;
  // gtest builds a new fixture for each test, so this starts at 0 every time, beside a temporary
  // directory of its own.
  int portal_starts_ = 0;
  GDBusConnection* connection = nullptr;
};

GTestDBus* ScriptedPortal::bus_ = nullptr;

// Shortcut events as the handler saw them, from the portal's signal thread.
struct ShortcutLog {
  // Guards events, which the signal thread appends to while the test thread polls.
  std::mutex mutex;
  std::vector<std::string> events;
  PortalGlobalShortcuts::Handler handler() {
    // Captures this, so the log must outlive the client that holds the handler. The tests declare
    // the log first, and it is therefore destroyed last.
    return [this](const std::string& id, ShortcutEvent event) {
      std::lock_guard lock(mutex);
      events.push_back(id + (event == ShortcutEvent::Pressed ? " pressed" : " released"));
    };
  }
  // Returns a copy, so callers can compare it without holding the lock.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
};

TEST_F(ScriptedPortal, GlobalShortcutBoundOnceThenPressAndReleaseArrive) {
  start_portal();
  ASSERT_TRUE(portal::register_host_application(connection, "app.dorvel.Dorvel"));
  ShortcutLog log;
  auto shortcuts = PortalGlobalShortcuts::open(connection, log.handler());
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  auto& session = **shortcuts;

  auto bound = session.bind({{"dictation", "Start or stop dictation", "CTRL+space"}}, "");
  ASSERT_TRUE(bound) << bound.error();
  // The portal builds the trigger description from the preferred trigger: "CTRL+space" comes back
  // as "Press CTRL+space".
  EXPECT_EQ(*bound, (std::vector<BoundShortcut>{{"dictation", "Start or stop dictation", "Press CTRL+space"}}));
  auto listed = session.list();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, *bound);

  // The registration came first, then the session with our own tokens.
  auto calls = journal();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0]["method"], "Register");
  EXPECT_EQ(calls[0]["arguments"][0], "app.dorvel.Dorvel");
  EXPECT_EQ(calls[1]["method"], "CreateSession");
  std::string session_token = calls[1]["arguments"][0]["session_handle_token"];
  // The portal ends the session path with the caller's token, so a matching ending shows that the
  // token was used.
  EXPECT_TRUE(session.session_handle().ends_with("/" + session_token)) << session.session_handle();
  EXPECT_EQ(calls[2]["method"], "BindShortcuts");
  EXPECT_EQ(calls[2]["arguments"][0], session.session_handle());
  // Each shortcut is journaled as a pair of its id and its options, the JSON form of the D-Bus
  // type a(sa{sv}).
  EXPECT_EQ(calls[2]["arguments"][1],
            Json::parse(R"([["dictation", {"description": "Start or stop dictation", "preferred_trigger": "CTRL+space"}]])"));

  control("Activate", g_variant_new("(os)", session.session_handle().c_str(), "dictation"));
  control("Deactivate", g_variant_new("(os)", session.session_handle().c_str(), "dictation"));
  // Another session's press is not ours.
  control("Activate", g_variant_new("(os)", "/org/freedesktop/portal/desktop/session/1_99/other", "dictation"));
  control("Activate", g_variant_new("(os)", session.session_handle().c_str(), "dictation"));
  ASSERT_TRUE(eventually([&] { return log.seen().size() >= 3; }));
  // The foreign press was sent before the last one of ours, so a client that let it through would
  // show it by now. The pause catches late duplicates.
  std::this_thread::sleep_for(100ms);  // nothing more may follow
  EXPECT_EQ(log.seen(), (std::vector<std::string>{"dictation pressed", "dictation released", "dictation pressed"}));

  // A session binds once; the portal's refusal comes back as an error.
  auto again = session.bind({{"dictation", "Start or stop dictation", ""}}, "");
  ASSERT_FALSE(again);
  // This refusal is a D-Bus error on the call itself, not a Response signal, and its message is
  // carried to the end of the client's own.
  EXPECT_EQ(again.error(), "Failed to bind the global shortcuts: BindShortcuts failed: Shortcuts were already bound");

  // Checked before the close, so that the change below can only come from the Closed signal.
  EXPECT_FALSE(session.closed());
  control("CloseSession", g_variant_new("(o)", session.session_handle().c_str()));
  EXPECT_TRUE(eventually([&] { return session.closed(); }));
}

TEST_F(ScriptedPortal, DeclinedOrMissingShortcutsAreErrors) {
  start_portal();
  ShortcutLog log;
  auto shortcuts = PortalGlobalShortcuts::open(connection, log.handler());
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  // Response code 1 applies to the next BindShortcuts only; CreateSession has already been
  // answered with 0.
  control("SetResponse", g_variant_new("(su)", "BindShortcuts", 1u));
  auto declined = (*shortcuts)->bind({{"dictation", "Start or stop dictation", "CTRL+space"}}, "");
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error(), "Failed to bind the global shortcuts: BindShortcuts failed: the request was cancelled");
  shortcuts->reset();
  // Closing our own session on the way out.
  EXPECT_EQ(journal("Close").size(), 1u);

  // Ends the first portal by hand, since the next one needs the same bus name.
  TearDown();
  start_portal({"--without", "GlobalShortcuts"});
  auto missing = PortalGlobalShortcuts::open(connection, log.handler());
  ASSERT_FALSE(missing);
  // Only the start is compared, because the rest is the bus's own error text.
  EXPECT_TRUE(missing.error().starts_with("The desktop portal offers no global shortcuts: Get failed:"))
      << missing.error();
  // The client gives up while reading a property, before it creates a session. This reads the
  // second portal's journal.
  EXPECT_TRUE(journal("CreateSession").empty());
}

TEST_F(ScriptedPortal, RemoteDesktopAsksOnceThenRestoresWithItsToken) {
  start_portal();
  auto first = PortalRemoteDesktop::start(connection, std::nullopt, "");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE((*first)->restore_token());
  std::string token = *(*first)->restore_token();

  auto select = journal("SelectDevices");
  ASSERT_EQ(select.size(), 1u);
  EXPECT_EQ(select[0]["arguments"][0], (*first)->session_handle());
  Json options = select[0]["arguments"][1];
  // The request token is the client's own choice, so it is taken out. What is left is compared as
  // a whole, and an unexpected extra option would fail.
  options.erase("handle_token");
  EXPECT_EQ(options, Json::parse(R"({"types": 1, "persist_mode": 2})"));
  EXPECT_EQ(journal("Start")[0]["consent_dialog"], true);
  first->reset();

  // The next run: no dialog, and a fresh token to save in place of the old.
  auto second = PortalRemoteDesktop::start(connection, token, "");
  ASSERT_TRUE(second) << second.error();
  // Index 1 is the second run: the portal was not restarted, so both runs share one journal.
  EXPECT_EQ(journal("SelectDevices")[1]["arguments"][1]["restore_token"], token);
  EXPECT_EQ(journal("Start")[1]["consent_dialog"], false);
  ASSERT_TRUE((*second)->restore_token());
  EXPECT_NE(*(*second)->restore_token(), token);

  // A token works once: reusing the old one asks again.
  auto third = PortalRemoteDesktop::start(connection, token, "");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(journal("Start")[2]["consent_dialog"], true);
}

TEST_F(ScriptedPortal, RemoteDesktopSendsTheChordAsKeyCodes) {
  start_portal();
  auto session = PortalRemoteDesktop::start(connection, std::nullopt, "");
  ASSERT_TRUE(session) << session.error();
  // The second argument names the action in error messages, as the "paste key" in the refusal
  // below shows.
  ASSERT_TRUE((*session)->press({.key = "v", .control = true, .shift = true}, "paste"));
  ASSERT_TRUE((*session)->press({.key = "Return"}, "submit"));
  ASSERT_TRUE((*session)->key_sym(0x76 /* v */, true));
  ASSERT_TRUE((*session)->key_sym(0x76, false));

  std::vector<std::pair<std::string, Json>> sent;
  for (const auto& call : journal()) {
    std::string method = call["method"];
    if (method.starts_with("NotifyKeyboard")) {
      EXPECT_EQ(call["arguments"][0], (*session)->session_handle());
      // The arguments are session, options, key and state, so 2 and 3 are the key and its state, 1
      // for down and 0 for up.
      sent.emplace_back(method == "NotifyKeyboardKeycode" ? "code" : "sym",
                        Json::array({call["arguments"][2], call["arguments"][3]}));
    }
  }
  using Sent = std::vector<std::pair<std::string, Json>>;
  auto key = [](int code, int state) { return Json::array({code, state}); };
  // Linux key codes: 29 is left Ctrl, 42 left Shift, 47 V and 28 Enter. Modifiers go down before
  // the key and come up after it in reverse order, so none stays held.
  EXPECT_EQ(sent, (Sent{{"code", key(29, 1)},  {"code", key(42, 1)},  {"code", key(47, 1)}, {"code", key(47, 0)},
                        {"code", key(42, 0)},  {"code", key(29, 0)},  {"code", key(28, 1)}, {"code", key(28, 0)},
                        {"sym", key(0x76, 1)}, {"sym", key(0x76, 0)}}));

  // The user revokes the session: keys fail instead of vanishing.
  control("CloseSession", g_variant_new("(o)", (*session)->session_handle().c_str()));
  // The press must wait until the client has handled the Closed signal, since the expected error
  // is the one for a session known to have ended.
  ASSERT_TRUE(eventually([&] { return (*session)->closed(); }));
  auto refused = (*session)->press({.key = "v", .control = true}, "paste");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to send the paste key: the desktop ended the remote desktop session");
}

TEST_F(ScriptedPortal, RemoteDesktopRefusalsAndOldPortals) {
  start_portal();
  control("SetResponse", g_variant_new("(su)", "Start", 1u));
  auto cancelled = PortalRemoteDesktop::start(connection, std::nullopt, "");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Failed to start the remote desktop session: Start failed: the request was cancelled");

  // The client asks for devices 1 and the portal allows 2, so 1 & 2 grants 0. Start itself
  // succeeds, and the client has to notice the missing keyboard.
  control("SetGrantedDevices", g_variant_new("(u)", 2u));  // a pointer only
  auto no_keyboard = PortalRemoteDesktop::start(connection, std::nullopt, "");
  ASSERT_FALSE(no_keyboard);
  EXPECT_EQ(no_keyboard.error(),
            "Failed to start the remote desktop session: the desktop did not allow keyboard input");

  // A version 1 portal knows no persistence: nothing is asked of it, and
  // there is no token to save.
  TearDown();
  start_portal({"--remote-desktop-version", "1"});
  // A token is passed on purpose, to show that it is not sent to a portal of this version.
  auto old = PortalRemoteDesktop::start(connection, "stale-token", "");
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ((*old)->restore_token(), std::nullopt);
  Json options = journal("SelectDevices").back()["arguments"][1];
  EXPECT_FALSE(options.contains("persist_mode"));
  EXPECT_FALSE(options.contains("restore_token"));

  TearDown();
  start_portal({"--without", "RemoteDesktop"});
  auto missing = PortalRemoteDesktop::start(connection, std::nullopt, "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("The desktop portal offers no remote desktop:")) << missing.error();
}


// The clipboard of the remote desktop session.

const Json kTextTypes = Json::array({"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT"});

Json offered_types(const Json& set_selection) { return set_selection["arguments"][1]["mime_types"]; }

TEST_F(ScriptedPortal, ClipboardAccessIsAskedForBeforeTheStart) {
  struct Case {
    const char* name;
    std::vector<std::string> portal_args;
    bool granted;
    bool requested;
    std::string refusal;  // PortalClipboard::create's error, empty when it opens
  };
  const std::vector<Case> cases = {
      {"granted", {}, true, true, ""},
      {"declined by the desktop", {}, false, true,
       "The desktop portal's clipboard is not available: the desktop did not enable the clipboard"},
      {"no Clipboard interface", {"--without", "Clipboard"}, true, false,
       "The desktop portal's clipboard is not available: the desktop portal offers no clipboard: Get failed:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    start_portal(c.portal_args);
    control("SetClipboardGranted", g_variant_new("(b)", c.granted));
    auto session = PortalRemoteDesktop::start(connection, std::nullopt, "");
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ((*session)->clipboard_enabled(), c.refusal.empty());

    std::vector<std::string> order;
    for (const auto& call : journal()) order.push_back(call["method"]);
    std::vector<std::string> expected = {"CreateSession", "SelectDevices", "Start"};
    if (c.requested) expected.insert(expected.begin() + 2, "RequestClipboard");
    EXPECT_EQ(order, expected);
    if (c.requested) {
      EXPECT_EQ(journal("RequestClipboard")[0]["arguments"],
                Json::array({(*session)->session_handle(), Json::object()}));
    }

    auto clipboard = PortalClipboard::create(**session);
    if (c.refusal.empty()) {
      EXPECT_TRUE(clipboard) << clipboard.error();
    } else {
      ASSERT_FALSE(clipboard);
      EXPECT_TRUE(clipboard.error().starts_with(c.refusal)) << clipboard.error();
    }
    // The keys work either way.
    EXPECT_TRUE((*session)->press({.key = "v", .control = true}, "paste"));
  }
}

TEST_F(ScriptedPortal, ClipboardTextIsReadBackByteForByte) {
  start_portal();
  ASSERT_NO_FATAL_FAILURE(open_clipboard());
  auto& board = *clipboard_;
  const std::string& handle = session_->session_handle();

  std::string large;  // well beyond a pipe's buffer: written as the reader drains it
  while (large.size() < (1u << 20)) large += "рядок за рядком, line after line\n";
  const std::vector<std::string> texts = {"привіт, світ", "  пробіли, tabs\tand\nnew lines  ", large};
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 24));
    ASSERT_TRUE(board.set_text(text));
    EXPECT_EQ(offered_types(journal("SetSelection").back()), kTextTypes);
    for (const char* type : {"text/plain;charset=utf-8", "UTF8_STRING", "TEXT"}) {
      auto pasted = paste(handle, type);
      EXPECT_TRUE(pasted.success) << type;
      EXPECT_TRUE(pasted.bytes == text) << type << ": " << pasted.bytes.size() << " bytes of " << text.size();
    }
  }
  // A type we never offered is refused, not answered with the text.
  auto refused = paste(handle, "image/png");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.bytes, "");
  std::vector<Json> done = journal("SelectionWriteDone");
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back()["arguments"][2], false);
}

TEST_F(ScriptedPortal, PasteIsTakenByTheFirstTransferAfterExpectFetch) {
  start_portal();
  ASSERT_NO_FATAL_FAILURE(open_clipboard());
  auto& board = *clipboard_;
  const std::string& handle = session_->session_handle();

  auto offer = board.offer_for_paste("диктовка", {});
  ASSERT_TRUE(offer) << offer.error();
  // A clipboard manager reading the new text at once is not the target.
  EXPECT_EQ(paste(handle, "text/plain;charset=utf-8").bytes, "диктовка");
  (*offer)->expect_fetch();
  EXPECT_FALSE((*offer)->wait_for_fetch(150ms));
  EXPECT_EQ(paste(handle, "UTF8_STRING").bytes, "диктовка");
  EXPECT_TRUE((*offer)->wait_for_fetch(2s));
  // Without the option there is no hint and nothing is put back.
  EXPECT_EQ(offered_types(journal("SetSelection").back()), kTextTypes);
  EXPECT_TRUE(journal("SelectionRead").empty());

  auto primary = (*offer)->offer_on_primary();
  ASSERT_FALSE(primary);
  EXPECT_EQ(primary.error(), "the desktop portal has no primary selection");
}

TEST_F(ScriptedPortal, KeepingTheClipboardPutsTheEarlierContentsBack) {
  start_portal();
  // Copied before our session started, so never announced to it: the
  // earlier contents are looked for among the text formats.
  other_copied({{"text/plain;charset=utf-8", "до сесії"}, {"text/plain", "до сесії"}}, false);
  ASSERT_NO_FATAL_FAILURE(open_clipboard());
  auto& board = *clipboard_;
  const std::string& handle = session_->session_handle();
  const Json kHinted = [] {
    Json types = kTextTypes;
    types.push_back("x-kde-passwordManagerHint");
    return types;
  }();
  auto selections = [&] { return journal("SetSelection").size(); };

  auto first = board.offer_for_paste("перший", {.keep_previous = true});
  ASSERT_TRUE(first) << first.error();
  std::vector<std::string> read;
  for (const auto& call : journal("SelectionRead")) read.push_back(call["arguments"][1]);
  EXPECT_EQ(read, (std::vector<std::string>{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT"}));
  EXPECT_EQ(offered_types(journal("SetSelection").back()), kHinted);
  // A clipboard manager asks whether to keep it: that is no fetch.
  (*first)->expect_fetch();
  EXPECT_EQ(paste(handle, "x-kde-passwordManagerHint").bytes, "secret");
  EXPECT_FALSE((*first)->wait_for_fetch(150ms));
  EXPECT_EQ(paste(handle, "text/plain;charset=utf-8").bytes, "перший");
  EXPECT_TRUE((*first)->wait_for_fetch(2s));
  ASSERT_TRUE(eventually([&] { return selections() == 2; }));
  EXPECT_EQ(offered_types(journal("SetSelection").back()), Json::array({"text/plain;charset=utf-8", "text/plain"}));
  EXPECT_EQ(paste(handle, "text/plain").bytes, "до сесії");

  // Announced by the portal: every format comes back, an image included.
  std::string image = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 4096; ++i) image.push_back(static_cast<char>(i & 0xff));
  other_copied({{"text/html", "<b>жирний</b>"}, {"image/png", image}});
  auto second = board.offer_for_paste("другий", {.keep_previous = true});
  ASSERT_TRUE(second) << second.error();
  (*second)->expect_fetch();
  EXPECT_EQ(paste(handle, "UTF8_STRING").bytes, "другий");
  EXPECT_TRUE((*second)->wait_for_fetch(2s));
  ASSERT_TRUE(eventually([&] { return selections() == 4; }));
  EXPECT_EQ(offered_types(journal("SetSelection").back()), Json::array({"text/html", "image/png"}));
  EXPECT_EQ(paste(handle, "text/html").bytes, "<b>жирний</b>");
  EXPECT_TRUE(paste(handle, "image/png").bytes == image);

  // Another application copies after the target's read and before the
  // earlier contents are due back: its copy stays.
  auto third = board.offer_for_paste("третій", {.keep_previous = true});
  ASSERT_TRUE(third) << third.error();
  (*third)->expect_fetch();
  EXPECT_EQ(paste(handle, "text/plain;charset=utf-8").bytes, "третій");
  other_copied({{"text/plain;charset=utf-8", "найновіше"}});
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(selections(), 5u);
}

TEST_F(ScriptedPortal, AStalledReaderHoldsUpNeitherTheOthersNorTheSession) {
  start_portal();
  ASSERT_NO_FATAL_FAILURE(open_clipboard());
  auto& board = *clipboard_;
  const std::string& handle = session_->session_handle();
  std::string text(1u << 20, 'x');
  ASSERT_TRUE(board.set_text(text));

  // This reader reads nothing for longer than a write may take.
  auto stalled = std::async(std::launch::async, [&] { return paste(handle, "text/plain;charset=utf-8", 8000); });
  ASSERT_TRUE(eventually([&] { return journal("SelectionWrite").size() == 1; }));
  auto other = paste(handle, "UTF8_STRING");
  EXPECT_TRUE(other.success);
  EXPECT_TRUE(other.bytes == text);
  EXPECT_EQ(stalled.wait_for(0ms), std::future_status::timeout);
  // The stalled write is given up on and reported as failed.
  auto given_up = stalled.get();
  EXPECT_FALSE(given_up.success);
}

// The interface's shortcut through the portal, as the application's
// GlobalShortcuts: bound once, with the desktop's dialog, after telling the
// portal who asks; presses reach the page that registered it while it is
// registered.
TEST_F(ScriptedPortal, PortalShortcutsBindOnceAndReachTheRegisteringPage) {
  start_portal();
  std::mutex mutex;
  std::vector<std::string> heard;
  auto shortcuts = open_portal_shortcuts(connection, "app.dorvel.Dorvel",
                                         [&](const std::string& label, const std::string& accelerator, bool pressed) {
                                           std::lock_guard lock(mutex);
                                           heard.push_back(label + " " + accelerator + (pressed ? " down" : " up"));
                                         });
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  auto registered = [&](std::string_view label, std::string_view accelerator) {
    std::promise<std::expected<void, std::string>> done;
    (*shortcuts)->register_shortcut(label, accelerator, [&](auto result) { done.set_value(std::move(result)); });
    return done.get_future().get();
  };
  ASSERT_TRUE(registered("main", "Control+Space"));
  std::vector<std::string> order;
  for (const auto& call : journal()) order.push_back(call["method"]);
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"Register", "CreateSession", "BindShortcuts"}));
  EXPECT_EQ(journal("Register")[0]["arguments"][0], "app.dorvel.Dorvel");
  Json bound = journal("BindShortcuts")[0]["arguments"][1];
  EXPECT_EQ(bound, Json::parse(R"([["dictation", {"description": "Start or stop dictation", "preferred_trigger": "CTRL+space"}]])"));
  EXPECT_EQ((*shortcuts)->is_registered("control+space"), true);

  std::string session = journal("BindShortcuts")[0]["arguments"][0];
  auto heard_now = [&] {
    std::lock_guard lock(mutex);
    return heard;
  };
  control("Activate", g_variant_new("(os)", session.c_str(), "dictation"));
  control("Deactivate", g_variant_new("(os)", session.c_str(), "dictation"));
  EXPECT_TRUE(eventually([&] { return heard_now().size() == 2; }));
  EXPECT_EQ(heard_now(), (std::vector<std::string>{"main Control+Space down", "main Control+Space up"}));

  // Unregistered (the page relabels itself), nothing arrives; registered
  // again, the desktop keeps its binding and asks nothing.
  ASSERT_TRUE((*shortcuts)->unregister("Control+Space"));
  control("Activate", g_variant_new("(os)", session.c_str(), "dictation"));
  ASSERT_TRUE(registered("main", "Control+Space"));
  EXPECT_EQ(journal("BindShortcuts").size(), 1u);
  control("Deactivate", g_variant_new("(os)", session.c_str(), "dictation"));
  EXPECT_TRUE(eventually([&] { return heard_now().size() == 3; }));
  EXPECT_EQ(heard_now().back(), "main Control+Space up");

  // Escape is never taken from every application.
  auto escape = registered("main", "Escape");
  auto other = registered("main", "Alt+F2");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "This desktop binds one shortcut for Dorvel in its own settings; Alt+F2 is not taken");
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error(), "Escape is not taken as a shortcut of the whole desktop");
  EXPECT_EQ(journal("BindShortcuts").size(), 1u);
  EXPECT_EQ(portal_trigger("CommandOrControl+Shift+K"), "CTRL+SHIFT+k");
}

// The consent to press keys, as the application keeps it: asked when the
// user asks for it, saved 0600, and restored without a dialog by the next
// run, which saves the new token in place of the old.
TEST_F(ScriptedPortal, RemoteDesktopConsentIsAskedOnceAndRestoredByTheNextRun) {
  start_portal();
  auto token_file = dir / "data" / "remote-desktop-consent";
  std::filesystem::create_directories(token_file.parent_path());
  {
    RemoteDesktopAccess access(connection, token_file);
    access.resume();  // nothing kept yet: nothing is asked
    EXPECT_EQ(access.state(), SyntheticInput::NotDetermined);
    EXPECT_TRUE(journal("CreateSession").empty());
    std::promise<SyntheticInput> answer;
    access.request([&](SyntheticInput state) { answer.set_value(state); });
    EXPECT_EQ(answer.get_future().get(), SyntheticInput::Granted);
    EXPECT_EQ(access.state(), SyntheticInput::Granted);
    EXPECT_TRUE(access.offers_clipboard());
    EXPECT_NE(access.clipboard(), nullptr);
    EXPECT_EQ(journal("Start")[0]["consent_dialog"], true);
  }
  auto first_token = testing::read_file(token_file);
  EXPECT_FALSE(first_token.empty());
  EXPECT_EQ(std::filesystem::status(token_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  RemoteDesktopAccess next_run(connection, token_file);
  next_run.resume();
  EXPECT_TRUE(eventually([&] { return next_run.state() == SyntheticInput::Granted; }));
  EXPECT_EQ(journal("Start")[1]["consent_dialog"], false);
  EXPECT_NE(testing::read_file(token_file), first_token);
  ASSERT_TRUE(next_run.press({.key = "v", .control = true}, "paste"));
  EXPECT_EQ(journal("NotifyKeyboardKeycode").size(), 4u);

  // Refused, the question can be asked again.
  control("SetResponse", g_variant_new("(su)", "Start", 1u));
  RemoteDesktopAccess refused(connection, dir / "data" / "other-consent");
  std::promise<SyntheticInput> answer;
  refused.request([&](SyntheticInput state) { answer.set_value(state); });
  EXPECT_EQ(answer.get_future().get(), SyntheticInput::NotDetermined);
  EXPECT_NE(refused.last_error(), std::nullopt);
  EXPECT_FALSE(refused.press({.key = "v", .control = true}, "paste"));
}

}  // namespace
}  // namespace dorvel
