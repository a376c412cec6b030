// Text delivery on a real X display: a GTK text window of our own and a
// stock xterm as paste targets, openbox moving the focus, the clipboard read
// back with xclip. Run by the test command under its private Xvfb display.
#include <signal.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/process.hpp"
#include "delivery/clipboard_text.hpp"
#include "delivery/paste_target.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNotesId = "org.dorvel.TestNotes";
constexpr const char* kNotesLabel = "Test Notes (org.dorvel.TestNotes)";
constexpr const char* kTerminalLabel = "XTerm (debian-xterm)";

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string clipboard_contents(std::string target = "UTF8_STRING") {
  SpawnOptions options;
  options.argv = {"xclip", "-selection", "clipboard", "-o", "-t", target};
  auto output = ChildProcess::run(options);
  return output ? output->stdout_bytes : "(xclip failed: " + output.error() + ")";
}

// Takes the clipboard with `bytes` under one target; xclip serves it from
// the background until something else takes the clipboard.
void set_clipboard(const std::filesystem::path& file, const std::string& target) {
  SpawnOptions options;
  options.argv = {"xclip", "-selection", "clipboard", "-t", target, "-i", file.string()};
  options.stdout_mode = Stdio::Null;
  options.stderr_mode = Stdio::Null;
  auto xclip = ChildProcess::spawn(options);
  ASSERT_TRUE(xclip);
  auto status = xclip->wait();
  ASSERT_TRUE(status && status->success());
}

void run_quietly(std::vector<std::string> argv) {
  SpawnOptions options;
  options.argv = std::move(argv);
  ASSERT_TRUE(ChildProcess::run(options));
}

class X11Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
      if (testing::desktop_required()) FAIL() << "The desktop test environment is required but DISPLAY is not set";
      GTEST_SKIP() << "No X display";
    }
    // Desktop entries and the data directory of this test only; the
    // `dorvel invoke` children inherit them.
    ::setenv("XDG_DATA_HOME", (dir.path() / "xdg").c_str(), 1);
    testing::write_file(dir / "xdg/applications/org.dorvel.TestNotes.desktop",
                        fmt::format("[Desktop Entry]\nType=Application\nName=Test Notes\nStartupWMClass=DorvelTestNotes\n"
                                    "Exec={} DorvelTestNotes \"Test Notes\" {} {}\n",
                                    DORVEL_TEXT_WINDOW, notes_text().string(), notes_keys().string()));
    auto opened = open_x11_desktop();
    ASSERT_TRUE(opened) << opened.error();
    app.platform.desktop = *opened;
  }

  void TearDown() override {
    if (layout_switched_) run_quietly({"setxkbmap", "-layout", "us"});
    if (auto pid = testing::read_file(notes_text().string() + ".pid"); !pid.empty() && !notes_.valid()) {
      ::kill(std::stoi(pid), SIGTERM);  // a window started from its desktop entry
    }
  }

  std::filesystem::path notes_text() const { return dir / "notes.txt"; }
  std::filesystem::path notes_keys() const { return dir / "notes-keys.txt"; }
  std::filesystem::path terminal_out() const { return dir / "terminal.txt"; }

  std::optional<std::string> front() { return frontmost_paste_target_label(*app.platform.desktop); }
  void expect_front(const std::string& label) {
    ASSERT_TRUE(eventually([&] { return front() == label; })) << "in front: " << front().value_or("(none)");
  }

  void start_notes() {
    SpawnOptions options;
    options.argv = {DORVEL_TEXT_WINDOW, "DorvelTestNotes", "Test Notes", notes_text().string(), notes_keys().string()};
    options.stderr_mode = Stdio::Null;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    notes_ = std::move(*child);
    expect_front(kNotesLabel);
  }

  // The text window under the name of a terminal emulator: it gets
  // Ctrl+Shift+V, which a GTK text view does not paste with.
  void start_odd_terminal() {
    testing::write_file(dir / "xdg/applications/org.dorvel.OddTerm.desktop",
                        "[Desktop Entry]\nType=Application\nName=Odd Term\nStartupWMClass=DorvelOddTerm\n"
                        "Categories=System;TerminalEmulator;\nExec=true\n");
    SpawnOptions options;
    options.argv = {DORVEL_TEXT_WINDOW, "DorvelOddTerm", "Odd Term", notes_text().string(), notes_keys().string()};
    options.stderr_mode = Stdio::Null;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    notes_ = std::move(*child);
    expect_front("Odd Term (org.dorvel.OddTerm)");
  }

  // A keyboard layout as a Ukrainian user has it; the first group active.
  void switch_layout(const std::string& layouts) {
    layout_switched_ = true;
    run_quietly({"setxkbmap", "-layout", layouts});
  }

  // xterm as it ships, with no resources of ours, running a program that
  // writes what it receives to a file.
  void start_terminal() {
    testing::write_file(terminal_out(), "");
    SpawnOptions options;
    options.argv = {"xterm",
                    "-e",
                    "sh",
                    "-c",
                    "stty -icanon -echo; exec cat > \"$0\"",
                    terminal_out().string()};
    options.stderr_mode = Stdio::Null;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error();
    terminal_ = std::move(*child);
    expect_front(kTerminalLabel);
  }

  Json invoke(std::string_view command, const Json& args) {
    auto run = testing::run_dorvel({"invoke", std::string(command), args.dump()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    Json reply = Json::parse(run.out, nullptr, false);
    EXPECT_FALSE(reply.is_discarded()) << run.out;
    return reply;
  }

  std::vector<std::string> notes_keys_pressed() {
    std::vector<std::string> keys;
    std::string text = testing::read_file(notes_keys());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      if (line.starts_with("v ") || line.starts_with("Return ")) keys.push_back(line);
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return keys;
  }

  testing::TempDir dir;
  testing::TestApp app;
  ChildProcess notes_;
  ChildProcess terminal_;
  bool layout_switched_ = false;
};

TEST_F(X11Delivery, TextLandsInTheTargetBroughtBackFromBehindAnotherWindow) {
  start_notes();
  start_terminal();
  const std::string text = "Привіт, dictated world";
  Json reply = invoke("paste_text_to_app", {{"text", text}, {"targetApp", "Test Notes"}, {"targetBundleId", kNotesId}});
  EXPECT_TRUE(eventually([&] { return testing::read_file(notes_text()) == text; }))
      << "notes hold: " << testing::read_file(notes_text());
  EXPECT_EQ(reply.dump(), Json({{"targetApp", "Test Notes"},
                                {"targetBundleId", kNotesId},
                                {"frontmostBefore", kTerminalLabel},
                                {"frontmostAfterActivation", kNotesLabel},
                                {"frontmostAfterPaste", kNotesLabel},
                                {"activationMethod", "raise org.dorvel.TestNotes"},
                                {"pasteMethod", "XTest Ctrl+V"},
                                {"submitMethod", nullptr},
                                // Both waits ended at the signal openbox and
                                // the target gave, not at their bounds.
                                {"waits", {"target active", "text taken"}}})
                              .dump());
  EXPECT_EQ(notes_keys_pressed(), std::vector<std::string>{"v control"});  // no Return without submitAfterPaste
  EXPECT_EQ(testing::read_file(terminal_out()), "");
  EXPECT_EQ(clipboard_contents(), text);
}

TEST_F(X11Delivery, HeldModifiersDoNotChangeThePasteOrTheReturn) {
  start_notes();
  // The user still holds keys of the shortcut that stopped the dictation.
  run_quietly({"xdotool", "keydown", "Control_R", "keydown", "Shift_L"});
  Json reply = invoke("paste_text", {{"text", "line one"}, {"submitAfterPaste", true}});
  run_quietly({"xdotool", "keyup", "Control_R", "keyup", "Shift_L"});
  EXPECT_TRUE(eventually([&] { return testing::read_file(notes_text()) == "line one\n"; }))
      << "notes hold: " << testing::read_file(notes_text());
  EXPECT_EQ(notes_keys_pressed(), (std::vector<std::string>{"v control", "Return -"}));
  EXPECT_EQ(reply["pasteMethod"], "XTest Ctrl+V");
  EXPECT_EQ(reply["submitMethod"], "XTest Return");
  EXPECT_EQ(reply["activationMethod"], "none");
  EXPECT_EQ(reply["frontmostBefore"], kNotesLabel);
}

TEST_F(X11Delivery, TerminalReceivesTheTextThroughItsOwnChord) {
  start_terminal();
  start_notes();
  Json reply = invoke("paste_text_to_app", {{"text", "echo ok"},
                                            {"targetApp", "XTerm"},
                                            {"targetBundleId", "debian-xterm"},
                                            {"submitAfterPaste", true}});
  EXPECT_TRUE(eventually([&] { return testing::read_file(terminal_out()) == "echo ok\n"; }))
      << "terminal got: " << testing::read_file(terminal_out());
  // xterm pastes PRIMARY on Shift+Insert; the text was offered there too.
  EXPECT_EQ(reply["pasteMethod"], "XTest Shift+Insert");
  EXPECT_EQ(reply["activationMethod"], "raise debian-xterm");
  EXPECT_EQ(reply["frontmostBefore"], kNotesLabel);
  EXPECT_EQ(reply["frontmostAfterPaste"], kTerminalLabel);
  EXPECT_EQ(testing::read_file(notes_text()), "");
}

// With a Cyrillic group active, the V key types "м": the chord is typed in
// a group that has the Latin letter, or on a borrowed key when none has.
// The wait for the focus ends when openbox has given the target's window
// the focus, and at its limit when that never happens.
TEST_F(X11Delivery, WaitForTheFocusEndsWhenTheTargetHasItOrAtTheLimit) {
  using namespace std::chrono_literals;
  start_notes();
  start_terminal();
  Desktop& desktop = *app.platform.desktop;
  EXPECT_TRUE(desktop.wait_until_active("debian-xterm", 10s));
  EXPECT_TRUE(desktop.wait_until_active("", 10s));  // any paste target
  EXPECT_FALSE(desktop.wait_until_active(kNotesId, 300ms));
  ASSERT_EQ(desktop.activate_application(kNotesId).value(), Activation::Raised);
  EXPECT_TRUE(desktop.wait_until_active(kNotesId, 10s));
  EXPECT_EQ(front(), kNotesLabel);
  EXPECT_FALSE(desktop.wait_until_active("debian-xterm", 300ms));
}

TEST_F(X11Delivery, PasteActsAsPasteUnderACyrillicLayout) {
  for (std::string layouts : {"ua", "ua,us"}) {
    SCOPED_TRACE(layouts);
    switch_layout(layouts);
    start_notes();
    const std::string text = "Слава Україні, " + layouts;
    Json reply = invoke("paste_text", {{"text", text}});
    EXPECT_TRUE(eventually([&] { return testing::read_file(notes_text()) == text; }))
        << "notes hold: " << testing::read_file(notes_text());
    EXPECT_EQ(notes_keys_pressed(), std::vector<std::string>{"v control"});
    EXPECT_EQ(reply["pasteMethod"], "XTest Ctrl+V");
    notes_.kill();
    notes_.wait();
    std::filesystem::remove(notes_keys());
  }
  // The user's layout group is theirs again afterwards: the keys of A and
  // B (keycodes 38 and 56) type Cyrillic.
  start_terminal();
  run_quietly({"xdotool", "key", "--delay", "20", "38", "56"});
  EXPECT_TRUE(eventually([&] { return testing::read_file(terminal_out()) == "фи"; }))
      << "terminal got: " << testing::read_file(terminal_out());
}

// A chord that reaches an application which does not paste with it: the
// application never asks for the text, and the reply says so instead of
// reporting a paste.
TEST_F(X11Delivery, ChordThatDoesNotPasteIsAFailureNotAPaste) {
  start_odd_terminal();
  auto run = testing::run_dorvel({"invoke", "paste_text", R"({"text":"lost words","submitAfterPaste":true})"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Paste was not taken: Odd Term (org.dorvel.OddTerm) did not read the text from the clipboard "
                     "after XTest Ctrl+Shift+V\n");
  // No Return followed; the text waits on the clipboard for a paste by hand.
  EXPECT_EQ(notes_keys_pressed(), std::vector<std::string>{"v control+shift"});
  EXPECT_EQ(testing::read_file(notes_text()), "");
  EXPECT_EQ(clipboard_contents(), "lost words");
}

// Keeping the clipboard: the earlier contents come back in every format,
// but only once the target has taken the text, and never over contents
// that something else put there meanwhile.
TEST_F(X11Delivery, KeepClipboardPutsTheEarlierContentsBackOnlyAfterThePaste) {
  std::string image("\x89PNG\r\n\x1a\n\0\0\0\rIHDR binary \xff\xfe", 27);
  testing::write_file(dir / "earlier.png", image);
  set_clipboard(dir / "earlier.png", "image/png");
  start_notes();
  Json reply = invoke("paste_text", {{"text", "dictated aside"}, {"keepClipboard", true}});
  EXPECT_EQ(reply["pasteMethod"], "XTest Ctrl+V");
  EXPECT_TRUE(eventually([&] { return testing::read_file(notes_text()) == "dictated aside"; }));
  EXPECT_TRUE(eventually([&] { return clipboard_contents("image/png") == image; }))
      << "clipboard holds: " << clipboard_contents("TARGETS");

  // Another application takes the clipboard right after the paste, before
  // the earlier contents would come back: its contents stay.
  testing::write_file(dir / "newer.txt", "newer");
  invoke("paste_text", {{"text", " and more"}, {"keepClipboard", true}});
  set_clipboard(dir / "newer.txt", "UTF8_STRING");
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(testing::read_file(notes_text()), "dictated aside and more");
  EXPECT_EQ(clipboard_contents(), "newer");
}

// A paste the target never took leaves the dictated text on the clipboard
// (the user can still paste it by hand), marked for clipboard managers.
TEST_F(X11Delivery, KeepClipboardNeverRestoresOnATimerAlone) {
  testing::write_file(dir / "earlier.txt", "earlier");
  set_clipboard(dir / "earlier.txt", "UTF8_STRING");
  start_odd_terminal();
  auto run = testing::run_dorvel({"invoke", "paste_text", R"({"text":"not taken","keepClipboard":true})"});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(clipboard_contents(), "not taken");
  EXPECT_EQ(clipboard_contents("x-kde-passwordManagerHint"), "secret");
}

TEST_F(X11Delivery, StartsTheTargetFromItsDesktopEntryWhenItHasNoWindow) {
  Json reply = invoke("paste_text_to_app", {{"text", "x"}, {"targetApp", "Test Notes"}, {"targetBundleId", kNotesId}});
  EXPECT_EQ(reply["activationMethod"], "launch org.dorvel.TestNotes");
  EXPECT_TRUE(eventually([&] { return !testing::read_file(notes_text().string() + ".pid").empty(); }));
  Json missing = invoke("paste_text_to_app", {{"text", "x"}, {"targetApp", "Nothing"}, {"targetBundleId", "org.example.Nothing"}});
  EXPECT_EQ(missing["activationMethod"], "none (no window or desktop entry for org.example.Nothing)");
}

TEST_F(X11Delivery, CopyKeepsTheBlanksAndBlankTextLeavesTheClipboardAlone) {
  EXPECT_EQ(invoke("copy_text", {{"text", "  word  "}}), Json(nullptr));
  // The command has exited; the text is still served.
  EXPECT_EQ(clipboard_contents(), "  word  ");
  auto blank = testing::run_dorvel({"invoke", "copy_text", R"({"text":" \t\n "})"});
  EXPECT_EQ(blank.exit_code, 1);
  EXPECT_EQ(blank.err, "Nothing to copy\n");
  EXPECT_EQ(clipboard_contents(), "  word  ");
}

// A window of this very process, as the running application has: never a
// paste target, never raised for one, and the clipboard its GTK main loop
// serves.
TEST_F(X11Delivery, ThisApplicationIsNeverAPasteTarget) {
  std::promise<void> shown;
  std::thread gtk_thread([&] {
    g_set_prgname("delivery-self");
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Dorvel test window");
    gtk_widget_show_all(window);
    shown.set_value();
    gtk_main();
    gtk_widget_destroy(window);
  });
  shown.get_future().wait();
  ASSERT_TRUE(eventually([&] {
    auto own = app.platform.desktop->frontmost_application();
    return own && *own && (*own)->pid == ::getpid();
  }));
  EXPECT_EQ(frontmost_paste_target(*app.platform.desktop).value(), std::nullopt);
  EXPECT_EQ(front(), std::nullopt);
  EXPECT_EQ(app.platform.desktop->activate_application("delivery-self").value(), Activation::NotFound);

  app.platform.clipboard = make_gtk_main_loop_clipboard();
  ASSERT_TRUE(write_clipboard_text(*app.platform.clipboard, " served by the app "));
  EXPECT_EQ(clipboard_contents(), " served by the app ");

  g_main_context_invoke(nullptr, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gtk_thread.join();
}

}  // namespace
}  // namespace dorvel
