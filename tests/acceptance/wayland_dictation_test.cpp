// Dictation as a user of a Wayland desktop does it: the real application as
// a native Wayland client of the headless sway of scripts/wayland-test-env.sh
// (Ukrainian keyboard layout active), real whisper.cpp with a deterministic
// synthetic model, espeak-ng speech into a virtual microphone, and the
// shortcut as a key binding of the desktop would run it: `dorvel toggle`.
// The text is read back from foot (a program inside records its input) and
// from mousepad (through AT-SPI), both native Wayland clients as they ship.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/wayland/foreign_toplevels.hpp"
#include "platform/wayland/wayland_connection.hpp"
#include "tests/acceptance/dictation_fixture.hpp"
#include "tests/acceptance/overlay_shot.hpp"
#include "tests/acceptance/real_speech.hpp"
#include "tests/wayland/virtual_pointer.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;
using testing::DictationSettings;
using testing::kEnglishText;
using testing::kUkrainianText;

constexpr const char* kDorvelAppId = "app.dorvel.Dorvel";

// Watches the compositor's focus from the first `dorvel toggle` to the end:
// no window of the application may ever take it, and the overlay may never
// be a window at all (a layer surface is not in the window list).
class FocusWatcher {
 public:
  explicit FocusWatcher(WaylandToplevels& toplevels) : toplevels_(toplevels) {
    thread_ = std::thread([this] {
      while (running_) {
        if (auto focused = toplevels_.focused()) record(focused->app_id);
        for (const auto& window : toplevels_.list()) {
          if (window.app_id == kDorvelAppId && window.title == "Recording") record_finding("the overlay is a window");
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~FocusWatcher() { stop(); }

  // Stops and returns what went wrong, one line per finding.
  std::vector<std::string> stop() {
    if (thread_.joinable()) {
      running_ = false;
      thread_.join();
      if (seen_.empty()) findings_.push_back("no focused window was ever seen");
    }
    return findings_;
  }

 private:
  void record(const std::string& app_id) {
    std::lock_guard lock(mutex_);
    seen_.insert(app_id);
    if (app_id == kDorvelAppId) record_locked("a window of the application had the focus");
  }
  void record_finding(const std::string& line) {
    std::lock_guard lock(mutex_);
    record_locked(line);
  }
  void record_locked(const std::string& line) {
    for (const auto& known : findings_) {
      if (known == line) return;
    }
    findings_.push_back(line);
  }

  WaylandToplevels& toplevels_;
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::vector<std::string> findings_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class WaylandDictation : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DORVEL_TEST_WAYLAND_DISPLAY");
    const char* swaysock = std::getenv("DORVEL_TEST_SWAYSOCK");
    if (display == nullptr || swaysock == nullptr) {
      if (testing::desktop_required()) FAIL() << "The Wayland test session is required but is not running";
      GTEST_SKIP() << "No Wayland test session (scripts/wayland-test-env.sh)";
    }
    display_ = display;
    swaysock_ = swaysock;
    ASSERT_TRUE(testing::suite_speech().ready()) << "espeak-ng did not speak";
    ASSERT_TRUE(sound_.ready()) << "the private sound server did not start: " << sound_.log();
    ASSERT_TRUE(data_.ready());
    auto connected = WaylandConnection::connect(display_);
    ASSERT_TRUE(connected) << connected.error();
    connection_ = *connected;
    auto tracked = WaylandToplevels::create(connection_);
    ASSERT_TRUE(tracked) << tracked.error();
    toplevels_ = std::move(*tracked);
    std::filesystem::create_directories(files_.path() / "runtime");
    std::filesystem::permissions(files_.path() / "runtime", std::filesystem::perms::owner_all);
  }

  void TearDown() override {
    target_.kill();
    target_.wait();
    app_.reset();
    toplevels_.reset();
  }

  // What every program of the session is started with: the compositor's
  // socket, no X display to fall back to, a UTF-8 locale (foot refuses any
  // other) and, once the application runs, its bus (where AT-SPI is found).
  std::map<std::string, std::string> session_env() const {
    std::map<std::string, std::string> env = {{"WAYLAND_DISPLAY", display_},
                                              {"SWAYSOCK", swaysock_},
                                              {"XDG_CURRENT_DESKTOP", "sway"},
                                              {"LC_ALL", "C.UTF-8"},
                                              {"DISPLAY", ""}};
    if (app_) env["DBUS_SESSION_BUS_ADDRESS"] = app_->env().at("DBUS_SESSION_BUS_ADDRESS");
    return env;
  }

  void start_app(const DictationSettings& settings) {
    ASSERT_NO_FATAL_FAILURE(launch(settings, {}, {}));
    // The page has started its dictation cycle once it has asked for the
    // shortcut, which a wlroots compositor refuses: the shortcut is a key
    // binding of the compositor's running `dorvel toggle`.
    ASSERT_TRUE(testing::wait_until([&] { return capabilities()["shortcut"] == "command"; }, 20s))
        << "the application never settled its shortcut";
    EXPECT_EQ(capabilities(), nlohmann::json(Json{{"session", "wayland"},
                                   {"desktop", "sway"},
                                   {"shortcut", "command"},
                                   {"paste", "virtual-keyboard"},
                                   {"pasteAccess", "granted"},
                                   {"clipboard", "data-control"},
                                   {"overlay", "layer-shell"},
                                   {"pasteTarget", "foreign-toplevel"}}));
  }

  void launch(const DictationSettings& settings, const std::map<std::string, std::string>& extra,
              std::function<void(const std::map<std::string, std::string>&)> before_launch) {
    data_.save_settings(settings);
    auto env = data_.env(sound_);
    for (const auto& [key, value] : session_env()) env[key] = value;
    for (const auto& [key, value] : extra) env[key] = value;
    auto session = testing::DriverSession::start({.env = env, .before_launch = std::move(before_launch)});
    ASSERT_TRUE(session) << session.error();
    app_ = std::move(*session);
  }

  Json capabilities() {
    auto answer = app_->run("return await window.dorvelNative.invoke('desktop_capabilities');");
    EXPECT_TRUE(answer) << answer.error();
    // Compared as values: the order of the keys is the bridge's business.
    return answer ? nlohmann::json(*answer) : nlohmann::json();
  }

  // A target as it ships, started on a first-run account of its own, and
  // given the focus as a newly opened window is.
  void start_target(std::vector<std::string> argv, const std::string& app_id) {
    auto home = files_.path() / "home";
    auto env = session_env();
    env["GDK_BACKEND"] = "wayland";
    env["XDG_RUNTIME_DIR"] = (files_.path() / "runtime").string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["XDG_CACHE_HOME"] = (home / "cache").string();
    env["XDG_STATE_HOME"] = (home / "state").string();
    target_ = testing::spawn_quiet(std::move(argv), env, files_.path() / "target.log");
    ASSERT_TRUE(target_.valid());
    ASSERT_TRUE(testing::wait_until([&] {
      auto focused = toplevels_->focused();
      return focused && focused->app_id == app_id;
    }, 30s)) << app_id << " never had the focus; log: " << testing::read_file(files_.path() / "target.log");
  }

  // What a key binding of the compositor runs.
  void dorvel(const std::string& action) {
    auto env = session_env();
    auto ran = testing::run_dorvel({action}, env);
    ASSERT_EQ(ran.exit_code, 0) << "dorvel " << action << ": " << ran.err;
  }

  bool recording() {
    auto level = app_->run("return await window.dorvelNative.invoke('recording_level');");
    return level.has_value();
  }

  bool overlay_visible() {
    auto visible = app_->run("return await window.dorvelNative.window.call('voice-meter', 'isVisible');");
    return visible && *visible == true;
  }

  // `dorvel toggle`, speech, `dorvel toggle`; then the text as `read` gets it
  // from the target, once it equals `expected` or the wait is over.
  void dictate(const std::filesystem::path& speech, const std::function<std::optional<std::string>()>& read,
               const std::string& expected, const std::string& language) {
    FocusWatcher focus(*toplevels_);
    dorvel("toggle");
    ASSERT_TRUE(testing::wait_until([&] { return recording() && overlay_visible(); }, 15s))
        << "recording never started: " << testing::dictation_status(*app_).value_or(Json()).dump();
    ASSERT_TRUE(sound_.play(speech));
    dorvel("toggle");
    std::optional<std::string> got;
    testing::wait_until([&] { return (got = read()) == expected; }, 60s);
    EXPECT_EQ(got, expected) << testing::dictation_status(*app_).value_or(Json()).dump();
    // Nothing arrives twice, and the interface reports the paste as done.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(read(), expected);
    auto status = testing::dictation_status(*app_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, Json::array({testing::pasted_label(language), nullptr}));
    EXPECT_EQ(focus.stop(), std::vector<std::string>{});
  }

  testing::PrivateSoundServer sound_;
  testing::DictationData data_;
  testing::TempDir files_;
  std::string display_;
  std::string swaysock_;
  std::shared_ptr<WaylandConnection> connection_;
  std::unique_ptr<WaylandToplevels> toplevels_;
  std::unique_ptr<testing::DriverSession> app_;
  ChildProcess target_;
};

TEST_F(WaylandDictation, IntoFootWithSendAfterPaste) {
  ASSERT_NO_FATAL_FAILURE(start_app({.preset = "cool", .language = "en", .submit_after_paste = true}));
  auto typed = files_.path() / "typed.txt";
  testing::write_file(typed, "");
  testing::write_file(files_.path() / "foot.ini", "");
  // foot under its own app id, so the desktop entry tells it is a terminal
  // (Ctrl+Shift+V); the program inside records every byte, unechoed.
  ASSERT_NO_FATAL_FAILURE(start_target({"foot", "--config=" + (files_.path() / "foot.ini").string(), "sh", "-c",
                "stty -icanon -echo; exec cat > \"$0\"", typed.string()},
               "foot"));
  dictate(testing::suite_speech()("en"), [&] { return testing::read_file(typed); }, std::string(kEnglishText) + "\n", "en");
}

// Real speech, ggml-tiny and the default prompts through the Wayland road:
// the text that lands in foot is scored against what was said.
TEST_F(WaylandDictation, RealSpeechInEachLanguageLandsInFoot) {
  DORVEL_REQUIRE_REAL_SPEECH();
  data_.use_real_model(testing::real_speech().tiny_model);
  testing::write_file(files_.path() / "foot.ini", "");
  for (auto [language, clip_id] : {std::pair{"en", "en-001.espeak-en-us-m1.mic44k"}, std::pair{"uk", "uk-002.espeak-uk-f5.mic44k"}}) {
    SCOPED_TRACE(language);
    auto clip = testing::real_speech().clip(clip_id);
    app_.reset();  // one Dorvel at a time: a second would hand over to the first
    ASSERT_NO_FATAL_FAILURE(start_app({.preset = "cool", .language = language}));
    auto typed = files_.path() / (std::string("typed-") + language + ".txt");
    testing::write_file(typed, "");
    ASSERT_NO_FATAL_FAILURE(start_target({"foot", "--config=" + (files_.path() / "foot.ini").string(), "sh", "-c",
                                          "stty -icanon -echo; exec cat > \"$0\"", typed.string()},
                                         "foot"));
    dorvel("toggle");
    ASSERT_TRUE(testing::wait_until([&] { return recording() && overlay_visible(); }, 15s)) << "recording never started";
    ASSERT_TRUE(sound_.play(clip.path));
    dorvel("toggle");
    ASSERT_TRUE(testing::wait_until([&] { return !testing::read_file(typed).empty(); }, 60s))
        << "nothing was pasted: " << testing::dictation_status(*app_).value_or(Json()).dump();
    std::this_thread::sleep_for(1s);  // the rest of the paste, if any
    const std::string text = testing::read_file(typed);
    EXPECT_LE(testing::character_error_rate(clip.text, text), testing::tiny_error_bound(language))
        << "said: " << clip.text << "\npasted: " << text;
    EXPECT_EQ(data_.temporary_files(".wav"), std::vector<std::filesystem::path>{});
    target_.kill();
    target_.wait();
  }
}

// A 40 s passage with live words on, through the Wayland road: while it is
// spoken the overlay (a layer surface, so only a screenshot of the output
// shows it) holds the words heard so far and foot keeps the keyboard; after
// the stop the whole passage lands.
class WaylandLivePassage : public WaylandDictation, public ::testing::WithParamInterface<testing::PassageCase> {};

TEST_P(WaylandLivePassage, ShowsItsWordsWhileSpokenAndLandsInFoot) {
  DORVEL_REQUIRE_REAL_SPEECH();
  const auto [language, voice] = GetParam();
  data_.use_real_model(testing::real_speech().tiny_model);
  auto passage = testing::real_speech().passage(voice, "mic44k");
  ASSERT_FALSE(passage.sentences.empty());
  ASSERT_NO_FATAL_FAILURE(start_app({.preset = "cool", .language = language}));
  auto typed = files_.path() / "typed.txt";
  testing::write_file(typed, "");
  testing::write_file(files_.path() / "foot.ini", "");
  ASSERT_NO_FATAL_FAILURE(start_target({"foot", "--config=" + (files_.path() / "foot.ini").string(), "sh", "-c",
                                        "stty -icanon -echo; exec cat > \"$0\"", typed.string()},
                                       "foot"));
  FocusWatcher focus(*toplevels_);
  dorvel("toggle");
  ASSERT_TRUE(testing::wait_until([&] { return recording() && overlay_visible(); }, 15s)) << "recording never started";

  testing::speak_watching_live_words(
      sound_, passage, [&] { return testing::overlay_area(*app_); },
      [&](const std::filesystem::path& shot) {
        std::vector<std::string> grim = {"/usr/bin/env"};
        for (const auto& [key, value] : session_env()) grim.push_back(key + "=" + value);
        grim.insert(grim.end(), {"grim", shot.string()});
        return testing::run_ok(grim);
      },
      files_.path(), testing::screenshot_folder() / fmt::format("live-words-sway-{}.png", language));

  dorvel("toggle");
  ASSERT_TRUE(testing::wait_until([&] { return !testing::read_file(typed).empty(); }, 180s))
      << "nothing was pasted: " << testing::dictation_status(*app_).value_or(Json()).dump();
  const std::string text = testing::settled_text(typed, 10s);
  const double error_rate = testing::character_error_rate(passage.text, text);
  std::cout << "[ live words ] the pasted passage's character error rate " << error_rate << "\n";
  EXPECT_LE(error_rate, testing::tiny_error_bound(language)) << "said: " << passage.text << "\npasted: " << text;
  EXPECT_EQ(focus.stop(), std::vector<std::string>{});
  EXPECT_EQ(data_.temporary_files(".wav"), std::vector<std::filesystem::path>{});
}

INSTANTIATE_TEST_SUITE_P(EachLanguage, WaylandLivePassage, ::testing::ValuesIn(testing::kPassageCases),
                         [](const auto& info) { return std::string(info.param.language); });

// The overlay is a layer surface whose place only Dorvel knows: dragged with
// the mouse it follows the pointer, keeps the new place for the next
// dictation, and the keyboard stays with the target throughout.
TEST_F(WaylandDictation, TheOverlayIsDraggedAndTheTargetKeepsTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(start_app({.preset = "cool", .language = "en"}));
  testing::write_file(files_.path() / "foot.ini", "");
  ASSERT_NO_FATAL_FAILURE(start_target(
      {"foot", "--config=" + (files_.path() / "foot.ini").string(), "sh", "-c", "exec cat > /dev/null"}, "foot"));
  testing::VirtualPointer pointer(connection_);
  ASSERT_TRUE(pointer.available());
  auto place = [&] {
    auto at = app_->run("return await window.dorvelNative.window.call('voice-meter', 'outerPosition');");
    return at ? std::pair<int, int>((*at)["x"], (*at)["y"]) : std::pair<int, int>(-1, -1);
  };
  FocusWatcher focus(*toplevels_);
  dorvel("toggle");
  ASSERT_TRUE(testing::wait_until([&] { return recording() && overlay_visible(); }, 15s));
  auto [x, y] = place();
  // The card's middle, right of its level meter: no button there.
  pointer.move_to(x + 470, y + 80);
  pointer.press();
  // As a hand does: the card has taken the press before the pointer moves.
  std::this_thread::sleep_for(300ms);
  for (int step = 1; step <= 20; ++step) {
    pointer.move_to(x + 470 - 10 * step, y + 80 - 15 * step);
    std::this_thread::sleep_for(30ms);
  }
  std::this_thread::sleep_for(300ms);
  pointer.release();
  std::pair<int, int> moved;
  EXPECT_TRUE(testing::wait_until([&] {
    moved = place();
    return std::abs(moved.first - (x - 200)) <= 4 && std::abs(moved.second - (y - 300)) <= 4;
  }, 5s)) << "from " << x << "," << y << " the card went to " << moved.first << "," << moved.second;
  dorvel("cancel");
  ASSERT_TRUE(testing::wait_until([&] { return !overlay_visible(); }, 10s));
  // The next dictation shows it where it was left.
  dorvel("toggle");
  ASSERT_TRUE(testing::wait_until([&] { return recording() && overlay_visible(); }, 15s));
  auto again = place();
  EXPECT_TRUE(std::abs(again.first - moved.first) <= 1 && std::abs(again.second - moved.second) <= 1)
      << again.first << "," << again.second;
  dorvel("cancel");
  EXPECT_EQ(focus.stop(), std::vector<std::string>{});
}

TEST_F(WaylandDictation, IntoAGtkEditorReadThroughAccessibility) {
  ASSERT_NO_FATAL_FAILURE(start_app({.preset = "quality", .language = "uk"}));
  // GTK takes the program's name for its app id where the program sets none.
  ASSERT_NO_FATAL_FAILURE(
      start_target({"mousepad", "--disable-server", (files_.path() / "notes.txt").string()}, "mousepad"));
  std::string editor = std::to_string(target_.pid());
  auto env = session_env();
  dictate(testing::suite_speech()("uk"),
          [&]() -> std::optional<std::string> {
            SpawnOptions options;
            options.argv = {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + env.at("DBUS_SESSION_BUS_ADDRESS"),
                            DORVEL_ACCESSIBLE_TEXT, editor};
            auto read = ChildProcess::run(options);
            if (!read || !read->status.success()) return std::nullopt;
            return read->stdout_bytes;
          },
          kUkrainianText, "uk");
}

// GNOME's and KDE's way, which have no wlroots protocols: the application on
// the same compositor, told to leave them unused, with our scripted desktop
// portal on its bus (tests/wayland/scripted_portal). The shortcut comes from
// the portal's GlobalShortcuts, the consent from its RemoteDesktop dialog, the
// keys go to the portal and the text to the portal's clipboard, where a
// pasting application reads it.
class PortalDictation : public WaylandDictation {
 protected:
  void TearDown() override {
    WaylandDictation::TearDown();
    if (bus_ != nullptr) g_object_unref(bus_);
    portal_.kill();
    portal_.wait();
  }

  void start_app_with_portal(const DictationSettings& settings) {
    auto start_portal = [&](const std::map<std::string, std::string>& env) {
      std::vector<std::string> argv = {"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + env.at("DBUS_SESSION_BUS_ADDRESS"),
                                       DORVEL_SCRIPTED_PORTAL, "--journal", journal_file_.string()};
      SpawnOptions options;
      options.argv = argv;
      options.kill_with_parent = true;
      auto child = ChildProcess::spawn(options);
      ASSERT_TRUE(child) << child.error();
      portal_ = std::move(*child);
      GError* error = nullptr;
      bus_ = g_dbus_connection_new_for_address_sync(
          env.at("DBUS_SESSION_BUS_ADDRESS").c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      ASSERT_NE(bus_, nullptr) << error->message;
      // The portal is there once its control object answers.
      ASSERT_TRUE(testing::wait_until([&] { return call("SetGrantedDevices", g_variant_new("(u)", 1u), false); }, 10s));
    };
    ASSERT_NO_FATAL_FAILURE(launch(settings, {{"DORVEL_TEST_WAYLAND_PORTALS_ONLY", "1"}}, start_portal));
  }

  // A control call to the scripted portal (answering as a user or an
  // application would); whether it was taken.
  bool call(const char* method, GVariant* arguments, bool expect_taken = true, GVariant** reply_out = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.portal.Desktop", "/app/dorvel/ScriptedPortal",
                                                  "app.dorvel.ScriptedPortal", method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
      if (expect_taken) ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
      return false;
    }
    if (reply_out != nullptr) *reply_out = reply;
    else g_variant_unref(reply);
    return true;
  }

  std::vector<nlohmann::json> journal(std::string_view method) const {
    std::vector<nlohmann::json> entries;
    std::string text = testing::read_file(journal_file_);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      auto entry = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
      if (!entry.is_discarded() && entry.value("method", "") == method) entries.push_back(entry);
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return entries;
  }

  // The shortcut as the desktop delivers it: pressed, then released.
  void press_shortcut(const std::string& session) {
    call("Activate", g_variant_new("(os)", session.c_str(), "dictation"));
    call("Deactivate", g_variant_new("(os)", session.c_str(), "dictation"));
  }

  // An application reads the clipboard, as after the paste chord.
  std::string paste_from_clipboard(const std::string& session) {
    GVariant* reply = nullptr;
    if (!call("Paste", g_variant_new("(osu)", session.c_str(), "text/plain;charset=utf-8", 0u), true, &reply)) return {};
    GVariant* data = nullptr;
    gboolean success = FALSE;
    g_variant_get(reply, "(@ayb)", &data, &success);
    gsize size = 0;
    const void* bytes = g_variant_get_fixed_array(data, &size, 1);
    std::string text(static_cast<const char*>(bytes), size);
    g_variant_unref(data);
    g_variant_unref(reply);
    return success ? text : std::string();
  }

  std::filesystem::path journal_file_ = files_.path() / "portal.jsonl";
  ChildProcess portal_;
  GDBusConnection* bus_ = nullptr;
};

TEST_F(PortalDictation, ShortcutConsentKeysAndClipboardGoThroughThePortal) {
  ASSERT_NO_FATAL_FAILURE(start_app_with_portal({.preset = "cool", .language = "en"}));
  // The page's Control+Space, bound once through the desktop's dialog by the
  // application the portal was told about first.
  ASSERT_TRUE(testing::wait_until([&] {
    auto taken = app_->run("return await window.dorvelNative.shortcuts.isRegistered('Control+Space');");
    return taken && *taken == true;
  }, 20s)) << "the page never got its shortcut through the portal";
  ASSERT_EQ(journal("Register").size(), 1u);
  EXPECT_EQ(journal("Register")[0]["arguments"][0], kDorvelAppId);
  ASSERT_EQ(journal("BindShortcuts").size(), 1u);
  EXPECT_EQ(journal("BindShortcuts")[0]["arguments"][1][0][1]["preferred_trigger"], "CTRL+space");
  std::string shortcut_session = journal("BindShortcuts")[0]["arguments"][0];
  EXPECT_EQ(capabilities(), nlohmann::json(Json{{"session", "wayland"},
                                                {"desktop", "sway"},
                                                {"shortcut", "portal"},
                                                {"paste", "remote-desktop"},
                                                {"pasteAccess", "not_determined"},
                                                {"clipboard", "portal"},
                                                {"overlay", "layer-shell"},
                                                {"pasteTarget", "none"}}));
  EXPECT_TRUE(journal("SelectDevices").empty()) << "the consent was asked for before anyone wanted it";

  // The permission card's Open: the desktop's dialog, answered yes.
  ASSERT_TRUE(app_->run("return await window.dorvelNative.invoke('open_accessibility_settings');"));
  ASSERT_TRUE(testing::wait_until([&] { return capabilities()["pasteAccess"] == "granted"; }, 20s));
  ASSERT_EQ(journal("SelectDevices").size(), 1u);
  std::string remote_session = journal("SelectDevices")[0]["arguments"][0];
  auto options = journal("SelectDevices")[0]["arguments"][1];
  EXPECT_EQ(options["types"], 1);
  EXPECT_EQ(options["persist_mode"], 2);
  EXPECT_EQ(journal("RequestClipboard").size(), 1u);
  auto consent = data_.home() / "app.dorvel.Dorvel/remote-desktop-consent";
  ASSERT_TRUE(std::filesystem::exists(consent));
  EXPECT_EQ(std::filesystem::status(consent).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  press_shortcut(shortcut_session);
  ASSERT_TRUE(testing::wait_until([&] { return recording() && overlay_visible(); }, 15s))
      << "recording never started: " << testing::dictation_status(*app_).value_or(Json()).dump();
  ASSERT_TRUE(sound_.play(testing::suite_speech()("en")));
  press_shortcut(shortcut_session);

  // The paste chord reaches the portal as a physical keyboard's key codes
  // (Control, then V); the application in front then reads the clipboard.
  std::vector<std::pair<int, int>> keys;
  ASSERT_TRUE(testing::wait_until([&] {
    keys.clear();
    for (const auto& call : journal("NotifyKeyboardKeycode")) keys.emplace_back(call["arguments"][2], call["arguments"][3]);
    return keys.size() >= 4;
  }, 60s)) << testing::dictation_status(*app_).value_or(Json()).dump();
  EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{29, 1}, {47, 1}, {47, 0}, {29, 0}}));
  EXPECT_EQ(paste_from_clipboard(remote_session), kEnglishText);
  ASSERT_TRUE(testing::wait_until([&] {
    auto status = testing::dictation_status(*app_);
    return status && (*status)[0] == testing::pasted_label("en");
  }, 10s)) << testing::dictation_status(*app_).value_or(Json()).dump();
  EXPECT_EQ(testing::dictation_status(*app_).value_or(Json()), Json::array({testing::pasted_label("en"), nullptr}));
}

}  // namespace
}  // namespace dorvel
