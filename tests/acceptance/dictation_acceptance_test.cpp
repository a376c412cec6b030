// Dictation as a user does it, end to end: the real application on a
// display of its own, real whisper.cpp programs with a deterministic
// synthetic model, speech from espeak-ng played into a virtual microphone,
// Control+Space pressed through XTEST, and the text read back from real
// applications as they ship: a GTK editor (through AT-SPI), a VTE terminal
// and a stock xterm (each running a program that records its input), and a
// text area in Chromium.
#include <signal.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/process.hpp"
#include "tests/acceptance/dictation_fixture.hpp"
#include "tests/acceptance/overlay_shot.hpp"
#include "tests/acceptance/real_speech.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

using testing::dictation_status;
using testing::kEnglishText;
using testing::kUkrainianText;
using testing::run_ok;
using testing::spawn_quiet;

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Watches, from before the first shortcut press to the end, which window
// the window manager makes active and where the X input focus is: no window
// of the application (the overlay above all) may ever take it.
class FocusWatcher {
 public:
  explicit FocusWatcher(pid_t app_pid) : app_pid_(app_pid) {
    connection_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    active_atom_ = intern("_NET_ACTIVE_WINDOW");
    pid_atom_ = intern("_NET_WM_PID");
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    thread_ = std::thread([this] { watch(); });
  }
  ~FocusWatcher() { stop(); }

  // Stops and returns what went wrong, one line per finding.
  std::vector<std::string> stop() {
    if (thread_.joinable()) {
      running_ = false;
      thread_.join();
      xcb_disconnect(connection_);
      // A watcher that never saw the target in front watched nothing.
      if (!saw_other_) findings_.push_back("no active window of another application was ever seen");
    }
    return findings_;
  }

 private:
  xcb_atom_t intern(const char* name) {
    auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
    xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  }

  std::optional<std::uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto cookie = xcb_get_property(connection_, 0, window, property, type, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    std::optional<std::uint32_t> value;
    if (reply && xcb_get_property_value_length(reply) >= 4) {
      value = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return value;
  }

  // The process of a window, looked up on it and its ancestors (GTK puts
  // the focus on child windows of its toplevels).
  std::optional<std::uint32_t> owner(xcb_window_t window) {
    for (int depth = 0; depth < 10 && window != XCB_WINDOW_NONE && window != root_; ++depth) {
      if (auto pid = cardinal(window, pid_atom_, XCB_ATOM_CARDINAL)) return pid;
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
      if (!tree) return std::nullopt;
      window = tree->parent;
      std::free(tree);
    }
    return std::nullopt;
  }

  void check(xcb_window_t window, const char* how) {
    if (window == XCB_WINDOW_NONE || window == last_checked_[how == std::string("active") ? 0 : 1]) return;
    last_checked_[how == std::string("active") ? 0 : 1] = window;
    auto pid = owner(window);
    if (pid == static_cast<std::uint32_t>(app_pid_)) {
      findings_.push_back(fmt::format("{} window 0x{:x} belongs to the application", how, window));
    } else if (pid) {
      saw_other_ = true;
    }
  }

  void watch() {
    while (running_) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        std::free(event);  // any property change: look again below
      }
      if (auto active = cardinal(root_, active_atom_, XCB_ATOM_WINDOW)) check(*active, "active");
      xcb_get_input_focus_reply_t* focus =
          xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
      if (focus) check(focus->focus, "focused");
      std::free(focus);
      std::this_thread::sleep_for(10ms);
    }
  }

  pid_t app_pid_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t active_atom_ = XCB_ATOM_NONE;
  xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
  xcb_window_t last_checked_[2] = {XCB_WINDOW_NONE, XCB_WINDOW_NONE};
  std::vector<std::string> findings_;
  bool saw_other_ = false;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

using Settings = testing::DictationSettings;

class Dictation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::desktop_required() && std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "No X display";
    ASSERT_TRUE(testing::suite_speech().ready()) << "espeak-ng did not speak";
    ASSERT_TRUE(sound_.ready()) << "the private sound server did not start: " << sound_.log();
    ASSERT_TRUE(data_.ready());
  }

  void TearDown() override {
    target_.kill();
    target_.wait();
  }

  // Starts the application with these settings saved, and waits until its
  // page has taken Control+Space.
  void start_app(const Settings& settings) {
    data_.save_settings(settings);
    auto session = testing::DriverSession::start({.env = data_.env(sound_)});
    ASSERT_TRUE(session) << session.error();
    app_ = std::move(*session);
    // Targets started from here meet the application on its bus, where the
    // accessibility bus is found too.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", app_->env().at("DBUS_SESSION_BUS_ADDRESS").c_str(), 1);
    ASSERT_TRUE(testing::wait_until([&] {
      auto taken = app_->run("return await window.dorvelNative.shortcuts.isRegistered('Control+Space');");
      return taken && *taken == true;
    }, 20s)) << "the page never registered Control+Space";
    ASSERT_TRUE(run_ok({"setxkbmap", "-layout", "ua,us"}));  // Ukrainian first, as its users have it
  }

  void start_target(std::vector<std::string> argv, const std::string& window_name) {
    // A first start, as on a new account: no session of an earlier run to
    // restore, no settings of the developer's.
    auto home = files_.path() / "home";
    target_ = spawn_quiet(std::move(argv), {{"XDG_CONFIG_HOME", (home / "config").string()},
                                            {"XDG_DATA_HOME", (home / "data").string()},
                                            {"XDG_CACHE_HOME", (home / "cache").string()},
                                            {"XDG_STATE_HOME", (home / "state").string()}});
    ASSERT_TRUE(target_.valid());
    auto in_front = [&] {
      std::string active = testing::active_window();
      return !active.empty() &&
             testing::output_of({"xdotool", "getwindowname", active}).find(window_name) != std::string::npos;
    };
    // A new window is usually given the focus at once; under load the window
    // manager now and then maps it without. The user would click it: so
    // does the test, which is about what happens after.
    if (!testing::wait_until(in_front, 10s)) {
      run_ok({"xdotool", "search", "--onlyvisible", "--name", window_name, "windowactivate", "--sync"});
    }
    ASSERT_TRUE(testing::wait_until(in_front, 20s)) << window_name << " never came to the front; windows: "
             << testing::output_of({"sh", "-c", "for w in $(xdotool search --onlyvisible --name .); do xdotool getwindowname $w; done"})
             << " active: " << testing::output_of({"sh", "-c", "xdotool getactivewindow getwindowname"})
             << "; " << app_->display_report();
  }

  // The terminal runs a program that writes every byte it receives to a
  // file, unechoed and unbuffered. lxterminal takes the command as one
  // string, xterm as separate arguments.
  void start_recording_terminal(std::vector<std::string> terminal, bool command_as_one_string,
                                const std::string& window_name) {
    testing::write_file(typed_, "");
    std::string script = "stty -icanon -echo; exec cat > " + typed_.string();
    if (command_as_one_string) {
      terminal.push_back("sh -c '" + script + "'");
    } else {
      terminal.insert(terminal.end(), {"sh", "-c", script});
    }
    start_target(std::move(terminal), window_name);
  }

  // The text of an editor as the accessibility bus reads it; nullopt while
  // it cannot be read.
  static std::optional<std::string> accessible_text(pid_t editor) {
    SpawnOptions options;
    options.argv = {DORVEL_ACCESSIBLE_TEXT, std::to_string(editor)};
    auto read = ChildProcess::run(options);
    if (!read || !read->status.success()) return std::nullopt;
    return read->stdout_bytes;
  }

  bool overlay_visible() {
    return !testing::output_of({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app_->app_pid()), "--name",
                                "^Recording$"})
                .empty();
  }

  // Control+Space, speech, Control+Space; then the text as `read` gets it
  // from the target, once it equals `expected` or the wait is over.
  void dictate(const std::filesystem::path& speech, const std::function<std::optional<std::string>()>& read,
               const std::string& expected) {
    FocusWatcher focus(app_->app_pid());
    ASSERT_TRUE(run_ok({"xdotool", "key", "ctrl+space"}));
    ASSERT_TRUE(testing::wait_until([&] { return overlay_visible(); }, 15s)) << "recording never started";
    ASSERT_TRUE(sound_.play(speech));
    ASSERT_TRUE(run_ok({"xdotool", "key", "ctrl+space"}));
    std::optional<std::string> got;
    testing::wait_until([&] { return (got = read()) == expected; }, 60s);
    EXPECT_EQ(got, expected);
    // Nothing arrives twice, and the interface reports the paste as done.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(read(), expected);
    auto status = dictation_status(*app_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, Json::array({pasted_label_, nullptr}));
    EXPECT_EQ(focus.stop(), std::vector<std::string>{});
  }

  std::filesystem::path speech(const char* voice) const { return testing::suite_speech()(voice); }

  bool idle() {
    auto enabled = app_->run("const record = document.querySelector('[data-testid=record]'); return !!record && !record.disabled;");
    return enabled && *enabled == true;
  }

  // Control+Space, the clip, Control+Space; then what the target got: the
  // text once it has stopped changing, or (for a clip without speech)
  // nothing, a while after the dictation ended.
  std::string dictate_clip(const std::filesystem::path& clip, const std::function<std::string()>& read,
                           bool speech) {
    EXPECT_TRUE(run_ok({"xdotool", "key", "ctrl+space"}));
    EXPECT_TRUE(testing::wait_until([&] { return !idle(); }, 15s)) << "recording never started";
    EXPECT_TRUE(sound_.play(clip));
    EXPECT_TRUE(run_ok({"xdotool", "key", "ctrl+space"}));
    EXPECT_TRUE(testing::wait_until([&] { return idle(); }, 120s))
        << "the dictation never ended; the page shows " << dictation_status(*app_).value_or(Json()).dump();
    if (!speech) {
      std::this_thread::sleep_for(2s);
      return read();
    }
    EXPECT_TRUE(testing::wait_until([&] { return !read().empty(); }, 20s)) << "nothing was pasted";
    std::string text = read();
    testing::wait_until([&] {
      std::this_thread::sleep_for(700ms);
      std::string now = read();
      return std::exchange(text, now) == now;
    }, 10s);
    return text;
  }

  // No file of the recording anywhere the application keeps temporary files.
  void expect_no_recording_files() {
    EXPECT_EQ(data_.temporary_files(".wav"), std::vector<std::filesystem::path>{});
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sound_.env().at("XDG_RUNTIME_DIR"), error)) {
      EXPECT_NE(entry.path().extension(), ".wav") << entry.path();
    }
  }

  testing::PrivateSoundServer sound_;
  testing::DictationData data_;
  TempDir files_;
  std::filesystem::path typed_ = files_.path() / "typed.txt";
  std::unique_ptr<testing::DriverSession> app_;
  ChildProcess target_;
  std::string pasted_label_ = "Вставлено";
};

TEST_F(Dictation, IntoAGtkEditorReadThroughAccessibility) {
  ASSERT_NO_FATAL_FAILURE(start_app({.preset = "quality", .language = "uk"}));
  ASSERT_NO_FATAL_FAILURE(
      start_target({"mousepad", "--disable-server", (files_.path() / "notes.txt").string()}, "notes.txt"));
  dictate(speech("uk"), [&] { return accessible_text(target_.pid()); }, kUkrainianText);
}

TEST_F(Dictation, IntoAVteTerminalWithSendAfterPaste) {
  ASSERT_NO_FATAL_FAILURE(start_app({.preset = "cool", .language = "en", .submit_after_paste = true}));
  pasted_label_ = "Pasted";
  ASSERT_NO_FATAL_FAILURE(
      start_recording_terminal({"lxterminal", "--title=Dictation target", "-e"}, true, "Dictation target"));
  // Send after paste pressed Return: the line reached the program.
  dictate(speech("en"), [&] { return testing::read_file(typed_); }, std::string(kEnglishText) + "\n");
}

TEST_F(Dictation, IntoAStockXterm) {
  ASSERT_NO_FATAL_FAILURE(start_app({.preset = "quality", .language = "uk"}));
  ASSERT_NO_FATAL_FAILURE(
      start_recording_terminal({"xterm", "-title", "Dictation target", "-e"}, false, "Dictation target"));
  dictate(speech("uk"), [&] { return testing::read_file(typed_); }, kUkrainianText);
}

// The user's words through the real application: the terminal is given
// the raw text and the editor an email, each by the mode chosen for its
// desktop-file id while the global mode is "clean", and the replacement of a
// spoken phrase applies in both.
TEST_F(Dictation, EachApplicationGetsItsOwnModeAndTheReplacementsApplyInBoth) {
  const Json words = {
      {"replacements", Json::array({{{"spoken", "one two three"}, {"written", "1, 2, 3"}}})},
      {"appModes", Json::array({{{"appId", "debian-xterm"}, {"appName", "XTerm"}, {"mode", "raw"}},
                                {{"appId", "org.xfce.mousepad"}, {"appName", "Mousepad"}, {"mode", "email"}}})}};
  ASSERT_NO_FATAL_FAILURE(start_app({.preset = "cool", .language = "en", .user_words = words}));
  pasted_label_ = "Pasted";
  ASSERT_NO_FATAL_FAILURE(
      start_recording_terminal({"xterm", "-title", "Dictation target", "-e"}, false, "Dictation target"));
  // Raw: no full stop added, as "clean" would.
  dictate(speech("en"), [&] { return testing::read_file(typed_); }, "Hello from Dorvel, 1, 2, 3");
  target_.kill();
  target_.wait();

  ASSERT_NO_FATAL_FAILURE(
      start_target({"mousepad", "--disable-server", (files_.path() / "notes.txt").string()}, "notes.txt"));
  dictate(speech("en"), [&] { return accessible_text(target_.pid()); },
          "Hello from Dorvel, 1, 2, 3.\n\nThank you.");
}

TEST_F(Dictation, IntoAChromiumTextAreaKeepingTheClipboard) {
  ASSERT_NO_FATAL_FAILURE(start_app({.preset = "cool", .language = "en", .keep_clipboard = true}));
  pasted_label_ = "Pasted";
  auto page = files_.path() / "page.html";
  // The page shows its text area's contents in its title, which the window
  // manager shows (and xdotool reads).
  testing::write_file(page,
                      "<!doctype html><meta charset=\"utf-8\"><title>T:</title>"
                      "<textarea id=\"t\" autofocus style=\"width:90vw;height:80vh\"></textarea><script>"
                      "const t = document.getElementById('t');"
                      "t.addEventListener('input', () => { document.title = 'T:' + encodeURIComponent(t.value); });"
                      "t.focus();</script>");
  ASSERT_NO_FATAL_FAILURE(start_target({"chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu",
                "--password-store=basic", "--ozone-platform=x11", "--user-data-dir=" + (files_.path() / "profile").string(),
                "--app=file://" + page.string()},
               "T:"));
  std::string window = testing::active_window();
  // What the user had copied before: an image, served by xclip.
  std::string image("\x89PNG\r\n\x1a\n\0\0\0\rIHDR earlier \xff", 24);
  testing::write_file(files_.path() / "earlier.png", image);
  ASSERT_TRUE(spawn_quiet({"xclip", "-selection", "clipboard", "-t", "image/png", "-i",
                           (files_.path() / "earlier.png").string()})
                  .wait());
  dictate(speech("en"),
          [&]() -> std::optional<std::string> {
            std::string title = testing::output_of({"xdotool", "getwindowname", window});
            while (!title.empty() && title.back() == '\n') title.pop_back();
            if (!title.starts_with("T:")) return std::nullopt;
            return percent_decoded(title.substr(2));
          },
          kEnglishText);
  EXPECT_TRUE(testing::wait_until([&] {
    return testing::output_of({"xclip", "-selection", "clipboard", "-o", "-t", "image/png"}) == image;
  }, 5s)) << "the clipboard holds: " << testing::output_of({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"});
}

}  // namespace
}  // namespace dorvel

namespace dorvel {
namespace {

// Real speech, a real model (ggml-tiny) and the default prompts, as a user
// dictates: the text that lands is scored against what was said.
TEST_F(Dictation, RealSpeechInEachLanguageLandsInAnXterm) {
  DORVEL_REQUIRE_REAL_SPEECH();
  data_.use_real_model(testing::real_speech().tiny_model);
  for (auto [language, clip_id] : {std::pair{"en", "en-001.espeak-en-us-m1.mic48k"}, std::pair{"uk", "uk-001.espeak-uk-m3.mic48k"}}) {
    SCOPED_TRACE(language);
    auto clip = testing::real_speech().clip(clip_id);
    app_.reset();  // one Dorvel at a time: a second would hand over to the first
    ASSERT_NO_FATAL_FAILURE(start_app({.preset = "cool", .language = language}));
    ASSERT_NO_FATAL_FAILURE(
        start_recording_terminal({"xterm", "-title", "Dictation target", "-e"}, false, "Dictation target"));
    std::string text = dictate_clip(clip.path, [&] { return testing::read_file(typed_); }, true);
    EXPECT_LE(testing::character_error_rate(clip.text, text), testing::tiny_error_bound(language))
        << "said: " << clip.text << "\npasted: " << text;
    expect_no_recording_files();
    target_.kill();
    target_.wait();
  }
}

// A 40 s passage with live words on (the default): while it is spoken the
// overlay shows the words heard so far above its row, growing upward, and
// the target keeps the focus; after the stop the whole passage lands. The
// screenshots stay in test-artifacts/ for a person to look at.
class LivePassage : public Dictation, public ::testing::WithParamInterface<testing::PassageCase> {};

TEST_P(LivePassage, ShowsItsWordsWhileSpokenAndLandsInAnXterm) {
  DORVEL_REQUIRE_REAL_SPEECH();
  const auto [language, voice] = GetParam();
  data_.use_real_model(testing::real_speech().tiny_model);
  auto passage = testing::real_speech().passage(voice, "mic48k");
  ASSERT_FALSE(passage.sentences.empty());
  ASSERT_NO_FATAL_FAILURE(start_app({.preset = "cool", .language = language}));
  ASSERT_NO_FATAL_FAILURE(
      start_recording_terminal({"xterm", "-title", "Dictation target", "-e"}, false, "Dictation target"));
  FocusWatcher focus(app_->app_pid());
  ASSERT_TRUE(run_ok({"xdotool", "key", "ctrl+space"}));
  ASSERT_TRUE(testing::wait_until([&] { return !idle(); }, 15s)) << "recording never started";

  testing::speak_watching_live_words(
      sound_, passage, [&] { return testing::overlay_area(*app_); },
      [&](const std::filesystem::path& shot) {
        return testing::start_probe({"screenshot", shot.string()}).wait().value_or(ExitStatus{.code = 1}).success();
      },
      files_.path(), testing::screenshot_folder() / fmt::format("live-words-x11-{}.png", language));

  ASSERT_TRUE(run_ok({"xdotool", "key", "ctrl+space"}));
  EXPECT_TRUE(testing::wait_until([&] { return idle(); }, 180s))
      << "the dictation never ended; the page shows "
      << app_->run("return document.body.innerText.slice(0, 600);").value_or(Json()).dump();
  EXPECT_TRUE(testing::wait_until([&] { return !testing::read_file(typed_).empty(); }, 20s)) << "nothing was pasted";
  const std::string text = testing::settled_text(typed_, 10s);
  const double error_rate = testing::character_error_rate(passage.text, text);
  std::cout << "[ live words ] the pasted passage's character error rate " << error_rate << "\n";
  EXPECT_LE(error_rate, testing::tiny_error_bound(language)) << "said: " << passage.text << "\npasted: " << text;
  EXPECT_EQ(focus.stop(), std::vector<std::string>{});
  expect_no_recording_files();
}

INSTANTIATE_TEST_SUITE_P(EachLanguage, LivePassage, ::testing::ValuesIn(testing::kPassageCases),
                         [](const auto& info) { return std::string(info.param.language); });

// In Ukrainian, the interface's first language and the one in which a small
// model invents the most for a hum or a breath.
TEST_F(Dictation, NonSpeechPastesNothingAndShowsNothingRecorded) {
  DORVEL_REQUIRE_REAL_SPEECH();
  data_.use_real_model(testing::real_speech().tiny_model);
  ASSERT_NO_FATAL_FAILURE(start_app({.preset = "cool", .language = "uk"}));
  ASSERT_NO_FATAL_FAILURE(
      start_recording_terminal({"xterm", "-title", "Dictation target", "-e"}, false, "Dictation target"));
  for (const auto& clip : testing::real_speech().non_speech()) {
    SCOPED_TRACE(clip.id);
    std::string text = dictate_clip(clip.path, [&] { return testing::read_file(typed_); }, false);
    EXPECT_EQ(text, "") << "invented for " << clip.id;
    // The core answered that nothing was said: no error, no history item.
    // (What the overlay's card says for that answer is the interface's
    // test: "treats a no-speech answer as nothing recorded".)
    auto status = dictation_status(*app_);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)[1], nullptr) << "no error for a dictation without speech";
    auto history = app_->run("return document.querySelector('[data-testid=stat-history]').textContent;");
    EXPECT_EQ(history.value_or(Json()), "0");
  }
  expect_no_recording_files();
}

}  // namespace
}  // namespace dorvel
