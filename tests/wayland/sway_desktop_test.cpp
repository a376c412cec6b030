// The Wayland clients against a real compositor: the headless sway of
// scripts/wayland-test-env.sh (keyboard layout "ua,us"), foot and a GTK text
// window of our own as paste targets, read back from what they received.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "delivery/paste.hpp"
#include "platform/wayland/data_control_clipboard.hpp"
#include "platform/wayland/foreign_toplevels.hpp"
#include "platform/wayland/virtual_keyboard.hpp"
#include "platform/wayland/wayland_connection.hpp"
#include "protocol/wlr-data-control-client.h"
#include "tests/support/test_support.hpp"
#include "tests/wayland/virtual_pointer.hpp"

namespace dorvel {
namespace {

using namespace std::chrono_literals;
using testing::VirtualPointer;
using testing::eventually;

constexpr const char* kFootId = "dorvel-test-foot";
constexpr const char* kNotesId = "DorvelTestNotes";
// Bracketed paste's markers, which foot sends around each paste.
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

class SwayDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DORVEL_TEST_WAYLAND_DISPLAY");
    const char* swaysock = std::getenv("DORVEL_TEST_SWAYSOCK");
    // Both variables are needed. Without them the test is skipped, or fails where a desktop is
    // required, so a missing session cannot pass unnoticed there.
    if (display == nullptr || swaysock == nullptr) {
      if (testing::desktop_required()) FAIL() << "The Wayland test session is required but is not running";
      GTEST_SKIP() << "No Wayland test session (scripts/wayland-test-env.sh)";
    }
    display_ = display;
    swaysock_ = swaysock;
    auto connected = WaylandConnection::connect(display_);
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests use connection
    // and toplevels without checking them.
    ASSERT_TRUE(connected) << connected.error();
    connection = *connected;
    auto tracked = WaylandToplevels::create(connection);
    ASSERT_TRUE(tracked) << tracked.error();
    toplevels = std::move(*tracked);
  }

  // Children speak Wayland to the test compositor only, in a UTF-8 locale
  // (foot refuses any other).
  std::vector<std::string> with_session_env(std::vector<std::string> argv) {
    // XDG_RUNTIME_DIR points into the temporary directory, and libwayland looks there for a
    // relative WAYLAND_DISPLAY, so display_ has to be an absolute socket path for the children to
    // connect. Removing DISPLAY leaves them no X server to fall back to.
    std::vector<std::string> full = {"env",
                                     "-u",
                                     "DISPLAY",
                                     "WAYLAND_DISPLAY=" + display_,
                                     "SWAYSOCK=" + swaysock_,
                                     "GDK_BACKEND=wayland",
                                     "LC_ALL=C.UTF-8",
                                     "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
    // The command has to follow the settings: env runs the first word that is neither an option
    // nor an assignment.
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

  // Starts a child that keeps running beside the test. A failed spawn is recorded as a test
  // failure and yields a default ChildProcess, since ASSERT cannot be used in a function that
  // returns a value.
  ChildProcess start(std::vector<std::string> argv) {
    std::filesystem::create_directories(dir / "runtime");
    // Owner-only access is what the XDG base directory rules ask of a runtime directory.
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
    SpawnOptions options;
    options.argv = with_session_env(std::move(argv));
    options.stdout_mode = Stdio::File;
    options.stderr_mode = Stdio::File;
    options.stdout_file = dir / "children.log";
    options.stderr_file = dir / "children.log";
    options.kill_with_parent = true;
    auto child = ChildProcess::spawn(options);
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(*child) : ChildProcess();
  }

  // Runs a short command to its end and returns its standard output. A failed start or an
  // unsuccessful exit is recorded but does not stop the test; the caller then gets whatever was
  // printed, or an empty string.
  std::string run(std::vector<std::string> argv) {
    SpawnOptions options;
    options.argv = with_session_env(std::move(argv));
    auto output = ChildProcess::run(options);
    EXPECT_TRUE(output && output->status.success())
        << (output ? output->stderr_bytes : output.error()) << " running " << options.argv.back();
    return output ? output->stdout_bytes : std::string();
  }

  // The types the clipboard offers, as wl-paste lists them (which reads
  // none of them); empty when it holds nothing.
  std::string listed_types(Selection selection = Selection::Clipboard) {
    SpawnOptions options;
    options.argv = with_session_env({"wl-paste", "--list-types"});
    if (selection == Selection::Primary) options.argv.push_back("--primary");
    auto output = ChildProcess::run(options);
    return output && output->status.success() ? output->stdout_bytes : std::string();
  }

  // foot running a program that writes what it receives to a file, raw,
  // with bracketed paste on. foot drops a paste chord while an earlier paste
  // is still coming in, and sends the end marker as it finishes one: the
  // marker is what tells a test that the next chord will be taken. The
  // program is ready once foot has answered a query sent after the mode, so
  // the mode is on by then.
  void start_foot() {
    testing::write_file(dir / "foot.ini", "");
    foot_ = start({"foot", "--config=" + (dir / "foot.ini").string(), std::string("--app-id=") + kFootId,
                   "--title=Foot Target", "bash", "-c",
                   "stty -icanon -echo; printf '\\033[?2004h\\033[c'; IFS= read -r -d c _; : > \"$1\"; "
                   "exec cat > \"$0\"",
                   foot_text().string(), (dir / "foot.ready").string()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "foot.ready"); }, 10s))
        << testing::read_file(dir / "children.log");
    expect_focused(kFootId);
  }

  // The GTK editor: mirrors its text into a file and logs every key press.
  void start_notes() {
    notes_ = start({DORVEL_TEXT_WINDOW, kNotesId, "Test Notes", notes_text().string(), notes_keys().string()});
    // The mirror file has to appear while the editor is still empty, which makes it the ready
    // signal.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(notes_text()); }, 10s))
        << testing::read_file(dir / "children.log");
    expect_focused(kNotesId);
  }

  // Polls the tracker, because a focus change arrives as a later compositor event. A timeout is a
  // non-fatal failure, so the caller carries on.
  void expect_focused(const std::string& app_id) {
    EXPECT_TRUE(eventually([&] {
      auto focused = toplevels->focused();
      return focused && focused->app_id == app_id;
    })) << "focused: "
        << (toplevels->focused() ? toplevels->focused()->app_id : std::string("(none)"));
  }

  // Asks sway itself, independently of the toplevel tracker. The search goes depth first through
  // tiled and floating children; an empty string from a subtree means the search goes on, and from
  // the whole tree that no focused app id was found.
  std::string sway_focused_app_id() {
    Json tree = Json::parse(run({"swaymsg", "-t", "get_tree"}), nullptr, false);
    // A std::function rather than auto, so that the lambda can call itself by name.
    std::function<std::string(const Json&)> find = [&](const Json& node) -> std::string {
      if (node.value("focused", false)) return node.value("app_id", std::string());
      for (const char* key : {"nodes", "floating_nodes"}) {
        if (!node.contains(key)) continue;
        for (const auto& child : node[key]) {
          if (auto found = find(child); !found.empty()) return found;
        }
      }
      return {};
    };
    return find(tree);
  }

  // Splits the key log into lines and drops the presses of Control and Shift themselves, so that a
  // Control+V paste leaves just "v control".
  std::vector<std::string> notes_key_lines() {
    std::vector<std::string> keys;
    std::string text = testing::read_file(notes_keys());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // On a last line without a newline, end is npos and the length is larger than what remains;
      // substr then stops at the end of the text.
      std::string line = text.substr(start, end - start);
      if (!line.starts_with("Control") && !line.starts_with("Shift")) keys.push_back(line);
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return keys;
  }

  std::filesystem::path foot_text() const { return dir / "foot.txt"; }

  // What foot's program received, the paste markers left out.
  std::string foot_received() {
    std::string text = testing::read_file(foot_text());
    for (std::string_view marker : {kPasteStart, kPasteEnd}) {
      for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) text.erase(at, marker.size());
    }
    return text;
  }

  // How many pastes foot has finished.
  std::size_t foot_pastes_finished() {
    std::string text = testing::read_file(foot_text());
    std::size_t count = 0;
    for (auto at = text.find(kPasteEnd); at != std::string::npos; at = text.find(kPasteEnd, at + 1)) ++count;
    return count;
  }
  std::filesystem::path notes_text() const { return dir / "notes.txt"; }
  std::filesystem::path notes_keys() const { return dir / "notes-keys.txt"; }

  // Declared first and therefore destroyed last, after the child handles and the connection below.
  testing::TempDir dir;
  std::string display_;
  std::string swaysock_;
  std::shared_ptr<WaylandConnection> connection;
  std::unique_ptr<WaylandToplevels> toplevels;
  ChildProcess foot_;
  ChildProcess notes_;
};

// One step of a running sequence. The field expected holds the target's whole text, including what
// earlier steps left: the third case appends to the "привіт, світ\n" of the first, so the cases
// cannot be reordered freely.
struct PasteCase {
  const char* target;
  KeyChord chord;
  Selection selection;
  std::string text;
  bool submit;
  std::string expected;  // what the target holds afterwards
};

TEST_F(SwayDesktop, PastesUkrainianAndEnglishIntoFootAndAGtkEditor) {
  auto keyboard = WaylandVirtualKeyboard::create(connection);
  ASSERT_TRUE(keyboard) << keyboard.error();
  auto clipboard = WaylandClipboard::create(connection);
  ASSERT_TRUE(clipboard) << clipboard.error();
  start_foot();
  start_notes();

  const std::vector<PasteCase> cases = {
      {kFootId, {.key = "v", .control = true, .shift = true}, Selection::Clipboard, "привіт, світ", true,
       "привіт, світ\n"},
      {kNotesId, {.key = "v", .control = true}, Selection::Clipboard, "привіт, світ and hello, world", false,
       "привіт, світ and hello, world"},
      // The xterm family's chord: the primary selection with Shift+Insert.
      {kFootId, {.key = "Insert", .shift = true}, Selection::Primary, " Dictated in English.", false,
       "привіт, світ\n Dictated in English."},
      {kNotesId, {.key = "v", .control = true}, Selection::Clipboard, " Ще рядок.", true,
       "привіт, світ and hello, world Ще рядок.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.target, c.text));
    auto activated = toplevels->activate(c.target);
    ASSERT_TRUE(activated && *activated) << (activated ? "no such window" : activated.error());
    expect_focused(c.target);
    if (c.submit) {
      // The target reads the clipboard asynchronously, and its keys come
      // another way: as in the paste flow, Return follows once the paste is
      // taken (the target has read the pipe empty) and the wait for the text
      // to be in place, which nothing on Wayland reports, has run its course.
      auto offer = clipboard->get()->offer_for_paste(c.text, {});
      ASSERT_TRUE(offer) << offer.error();
      (*offer)->expect_fetch();
      ASSERT_TRUE((*keyboard)->press(c.chord, "paste"));
      ASSERT_TRUE((*offer)->wait_for_fetch(paste_waits::kFetchLimit));
      EXPECT_FALSE((*offer)->wait_until_placed(paste_waits::kPlaceBeforeSubmit));
      ASSERT_TRUE((*keyboard)->press({.key = "Return"}, "submit"));
    } else {
      ASSERT_TRUE(clipboard->get()->set_text(c.text, c.selection));
      ASSERT_TRUE((*keyboard)->press(c.chord, "paste"));
    }
    auto received = [&] { return std::string(c.target) == kFootId ? foot_received() : testing::read_file(notes_text()); };
    EXPECT_TRUE(eventually([&] { return received() == c.expected; })) << "the target holds: \"" << received() << "\"";
  }
  // GTK saw the chord with its modifiers, and Return with none: the
  // keyboard's own US keymap, whatever layout the seat has.
  EXPECT_EQ(notes_key_lines(), (std::vector<std::string>{"v control", "v control", "Return -"}));
}

// Pastes ten different words through one keyboard and stops at the first that goes missing. After
// the second round the editor must hold "слово0 слово1 ".
TEST_F(SwayDesktop, NoPasteOfARunLosesItsFirstKey) {
  auto keyboard = WaylandVirtualKeyboard::create(connection);
  ASSERT_TRUE(keyboard) << keyboard.error();
  auto clipboard = WaylandClipboard::create(connection);
  ASSERT_TRUE(clipboard) << clipboard.error();
  start_notes();
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    std::string word = fmt::format("слово{} ", i);
    expected += word;
    ASSERT_TRUE(clipboard->get()->set_text(word));
    ASSERT_TRUE((*keyboard)->press({.key = "v", .control = true}, "paste"));
    // Waiting here also keeps the next set_text from replacing a word the editor has not read yet.
    ASSERT_TRUE(eventually([&] { return testing::read_file(notes_text()) == expected; }))
        << "paste " << i << " lost; the editor holds \"" << testing::read_file(notes_text()) << "\"";
  }
}

// `dorvel invoke` in a Wayland session: what it copies is served by an owner
// process that outlives the command (data-control, as on X11 the GTK owner),
// and a paste reaches the window in front.
TEST_F(SwayDesktop, TheCommandLineCopiesAndPastesThroughAnOwnerThatOutlivesIt) {
  ASSERT_TRUE(run({DORVEL_BINARY, "invoke", "copy_text", R"({"text": "  з командного рядка  "})"}).starts_with("null"));
  EXPECT_EQ(run({"wl-paste", "--no-newline"}), "  з командного рядка  ");

  start_notes();
  auto pasted = run({DORVEL_BINARY, "invoke", "paste_text", R"({"text": "вставлено командою"})"});
  auto reply = Json::parse(pasted, nullptr, false);
  ASSERT_FALSE(reply.is_discarded()) << pasted;
  EXPECT_EQ(reply["pasteMethod"], "Wayland virtual keyboard Ctrl+V");
  EXPECT_TRUE(eventually([&] { return testing::read_file(notes_text()) == "вставлено командою"; }))
      << "the editor holds \"" << testing::read_file(notes_text()) << "\"";

  // Copied over by another application, the owner steps aside.
  ChildProcess other = start({"wl-copy", "--foreground", "інше"});
  EXPECT_TRUE(eventually([&] { return run({"wl-paste", "--no-newline"}) == "інше"; }));
  other.kill();
}

TEST_F(SwayDesktop, ClipboardServesUtf8TextAndSeesWhatOthersCopy) {
  auto clipboard = WaylandClipboard::create(connection);
  ASSERT_TRUE(clipboard) << clipboard.error();
  auto& board = **clipboard;

  ASSERT_TRUE(board.set_text("  привіт, світ  "));
  // The outer spaces must survive. Without --no-newline, wl-paste would add a newline of its own
  // and the exact comparison would fail.
  EXPECT_EQ(run({"wl-paste", "--no-newline"}), "  привіт, світ  ");
  EXPECT_EQ(run({"wl-paste", "--list-types"}), "text/plain;charset=utf-8\nUTF8_STRING\ntext/plain\nTEXT\n");
  // Reads the selection while we own it ourselves; further down the owner is another program.
  auto mine = board.read_text();
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_EQ(*mine, "  привіт, світ  ");

  ASSERT_TRUE(board.supports_primary());
  ASSERT_TRUE(board.set_text("selected", Selection::Primary));
  EXPECT_EQ(run({"wl-paste", "--primary", "--no-newline"}), "selected");
  EXPECT_EQ(run({"wl-paste", "--no-newline"}), "  привіт, світ  ");  // the clipboard is untouched

  // Another application copies: ours is replaced, and reads follow it.
  ChildProcess other = start({"wl-copy", "--foreground", "скопійовано деінде"});
  // Until wl-copy has taken the selection, a read can still return our earlier text, hence the
  // polling.
  ASSERT_TRUE(eventually([&] {
    auto text = board.read_text();
    return text && *text == "скопійовано деінде";
  }));
  // The copied text is 18 characters but 35 bytes in UTF-8, over the limit of 8. The read must
  // give an error, not a shortened text.
  auto bounded = board.read_text(Selection::Clipboard, 2s, 8);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error(), "the clipboard holds more than 8 bytes");
  ASSERT_TRUE(board.set_text("back"));
  EXPECT_EQ(run({"wl-paste", "--no-newline"}), "back");
}

// A paste that keeps the clipboard: the earlier contents, every format,
// come back once the target has taken the text, unless another application
// copied meanwhile.
TEST_F(SwayDesktop, KeepingTheClipboardPutsTheEarlierContentsBack) {
  auto keyboard = WaylandVirtualKeyboard::create(connection);
  ASSERT_TRUE(keyboard) << keyboard.error();
  auto clipboard = WaylandClipboard::create(connection);
  ASSERT_TRUE(clipboard) << clipboard.error();
  auto& board = **clipboard;
  // Another application, on a connection of its own.
  auto other_connection = WaylandConnection::connect(display_);
  ASSERT_TRUE(other_connection) << other_connection.error();
  auto other = WaylandClipboard::create(*other_connection);
  ASSERT_TRUE(other) << other.error();
  start_foot();
  const std::string kTextListed = "text/plain;charset=utf-8\nUTF8_STRING\ntext/plain\nTEXT\n";
  const std::string kHintedTypes = kTextListed + "x-kde-passwordManagerHint\n";

  // An image larger than a pipe's buffer, every byte value in it.
  std::string image = "\x89PNG\r\n\x1a\n";
  for (int i = 0; image.size() < 300 * 1024; ++i) image.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
  testing::write_file(dir / "earlier.png", image);
  ChildProcess image_owner =
      start({"sh", "-c", "exec wl-copy --foreground --type image/png < \"$0\"", (dir / "earlier.png").string()});
  ASSERT_TRUE(eventually([&] { return listed_types() == "image/png\n"; }));

  auto first = board.offer_for_paste("привіт, ", {.keep_previous = true});
  ASSERT_TRUE(first) << first.error();
  // A clipboard manager reading the new contents learns to keep them out of
  // its history; reads before the paste key are not the target's, and put
  // nothing back.
  EXPECT_EQ(run({"wl-paste", "--list-types"}), kHintedTypes);
  EXPECT_EQ(run({"wl-paste", "--no-newline", "--type", "x-kde-passwordManagerHint"}), "secret");
  EXPECT_EQ(run({"wl-paste", "--no-newline"}), "привіт, ");
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE((*first)->wait_for_fetch(0ms));
  EXPECT_EQ(run({"wl-paste", "--list-types"}), kHintedTypes);

  // foot takes the text. A second paste follows before the first has put
  // the image back: it keeps the image, not the first paste's text.
  (*first)->expect_fetch();
  ASSERT_TRUE((*keyboard)->press({.key = "v", .control = true, .shift = true}, "paste"));
  EXPECT_TRUE((*first)->wait_for_fetch(2s));
  // Handed all of the text, foot may not have seen its end yet, and would
  // drop the next chord: it has once it sends the end marker, which is
  // still well before the image comes back.
  ASSERT_TRUE(eventually([&] { return foot_pastes_finished() == 1; }))
      << "foot holds \"" << foot_received() << "\"";
  auto second = board.offer_for_paste("світ", {.keep_previous = true});
  ASSERT_TRUE(second) << second.error();
  (*second)->expect_fetch();
  ASSERT_TRUE((*keyboard)->press({.key = "v", .control = true, .shift = true}, "paste"));
  EXPECT_TRUE((*second)->wait_for_fetch(2s));
  EXPECT_TRUE(eventually([&] { return foot_received() == "привіт, світ" && foot_pastes_finished() == 2; }))
      << "foot holds \"" << foot_received() << "\"";
  EXPECT_TRUE(eventually([&] { return listed_types() == "image/png\n"; }));
  std::string restored = run({"wl-paste", "--no-newline", "--type", "image/png"});
  EXPECT_TRUE(restored == image) << restored.size() << " bytes came back of " << image.size();

  // The terminal's chord pastes the primary selection, which the paste
  // took too: both selections come back.
  ASSERT_TRUE(other->get()->set_text("виділене", Selection::Primary));
  auto terminal = board.offer_for_paste(" і ще", {.keep_previous = true});
  ASSERT_TRUE(terminal) << terminal.error();
  ASSERT_TRUE((*terminal)->offer_on_primary());
  EXPECT_EQ(listed_types(Selection::Primary), kHintedTypes);
  (*terminal)->expect_fetch();
  ASSERT_TRUE((*keyboard)->press({.key = "Insert", .shift = true}, "paste"));
  EXPECT_TRUE((*terminal)->wait_for_fetch(2s));
  EXPECT_TRUE(eventually([&] { return foot_received() == "привіт, світ і ще"; }))
      << "foot holds \"" << foot_received() << "\"";
  EXPECT_TRUE(eventually([&] { return listed_types(Selection::Primary) == kTextListed; }));
  EXPECT_EQ(run({"wl-paste", "--primary", "--no-newline"}), "виділене");
  EXPECT_EQ(listed_types(), "image/png\n");

  // Text another application offered in four formats: all four come back,
  // after a read by that application as the target. (Waiting by reading the
  // text would look like the target reading on and put the restore off.)
  ASSERT_TRUE(other->get()->set_text("попередній текст"));
  auto third = board.offer_for_paste("третій", {.keep_previous = true});
  ASSERT_TRUE(third) << third.error();
  (*third)->expect_fetch();
  auto taken = other->get()->read_text();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, "третій");
  EXPECT_TRUE((*third)->wait_for_fetch(0ms));
  EXPECT_TRUE(eventually([&] { return listed_types() == kTextListed; }));
  EXPECT_EQ(run({"wl-paste", "--no-newline"}), "попередній текст");

  // A copy right after the target's read and before the grace has passed:
  // the newer copy stays.
  auto fourth = board.offer_for_paste("четвертий", {.keep_previous = true});
  ASSERT_TRUE(fourth) << fourth.error();
  (*fourth)->expect_fetch();
  taken = other->get()->read_text();
  ASSERT_TRUE(taken && *taken == "четвертий");
  ASSERT_TRUE(other->get()->set_text("новіше"));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(run({"wl-paste", "--no-newline"}), "новіше");

  // An empty clipboard is empty again afterwards.
  run({"wl-copy", "--clear"});
  ASSERT_TRUE(eventually([&] { return listed_types().empty(); }));
  auto fifth = board.offer_for_paste("п'ятий", {.keep_previous = true});
  ASSERT_TRUE(fifth) << fifth.error();
  (*fifth)->expect_fetch();
  taken = other->get()->read_text();
  ASSERT_TRUE(taken && *taken == "п'ятий");
  EXPECT_TRUE(eventually([&] { return listed_types().empty(); }));

  // Without the option the text stays.
  auto plain = board.offer_for_paste("лишається", {});
  ASSERT_TRUE(plain) << plain.error();
  (*plain)->expect_fetch();
  EXPECT_EQ(run({"wl-paste", "--no-newline"}), "лишається");
  EXPECT_TRUE((*plain)->wait_for_fetch(0ms));
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(run({"wl-paste", "--list-types"}), kTextListed);
  EXPECT_EQ(run({"wl-paste", "--no-newline"}), "лишається");
}

// An application that owns the clipboard and never sends what it offers.
class StalledOwner {
 public:
  explicit StalledOwner(std::shared_ptr<WaylandConnection> connection) : connection_(std::move(connection)) {
    connection_->call([this] {
      manager_ = static_cast<zwlr_data_control_manager_v1*>(
          connection_->bind(&zwlr_data_control_manager_v1_interface, 1));
      device_ = zwlr_data_control_manager_v1_get_data_device(manager_, connection_->seat());
      source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
      zwlr_data_control_source_v1_offer(source_, "text/plain;charset=utf-8");
      zwlr_data_control_source_v1_add_listener(source_, &kListener, this);
      zwlr_data_control_device_v1_set_selection(device_, source_);
    });
    EXPECT_TRUE(connection_->roundtrip());
  }
  ~StalledOwner() {
    connection_->call([this] {
      if (source_ != nullptr) zwlr_data_control_source_v1_destroy(source_);
      zwlr_data_control_device_v1_destroy(device_);
      zwlr_data_control_manager_v1_destroy(manager_);
      for (int fd : held_) ::close(fd);
    });
    [[maybe_unused]] auto flushed = connection_->roundtrip();
  }

 private:
  static void send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
    static_cast<StalledOwner*>(data)->held_.push_back(fd);  // open, and never written
  }
  static void cancelled(void* data, zwlr_data_control_source_v1* source) {
    zwlr_data_control_source_v1_destroy(source);
    static_cast<StalledOwner*>(data)->source_ = nullptr;
  }
  static constexpr zwlr_data_control_source_v1_listener kListener{send, cancelled};

  std::shared_ptr<WaylandConnection> connection_;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;
  std::vector<int> held_;
};

// Earlier contents that cannot be read in full (an owner that never sends,
// more than 64 MiB) are not kept: the paste goes on, and its text stays.
TEST_F(SwayDesktop, EarlierContentsBeyondTheBoundsAreNotKept) {
  auto clipboard = WaylandClipboard::create(connection);
  ASSERT_TRUE(clipboard) << clipboard.error();
  const std::vector<std::string> owners = {"stalled", "huge"};
  for (const auto& owner : owners) {
    SCOPED_TRACE(owner);
    auto other_connection = WaylandConnection::connect(display_);
    ASSERT_TRUE(other_connection) << other_connection.error();
    std::optional<StalledOwner> stalled;
    ChildProcess huge;
    if (owner == "stalled") {
      stalled.emplace(*other_connection);
    } else {
      testing::write_file(dir / "huge.bin", std::string((64u << 20) + 1, 'x'));
      huge = start({"sh", "-c", "exec wl-copy --foreground --type application/octet-stream < \"$0\"",
                    (dir / "huge.bin").string()});
      ASSERT_TRUE(eventually([&] { return listed_types() == "application/octet-stream\n"; }, 10s));
    }
    auto offer = (*clipboard)->offer_for_paste("текст лишається", {.keep_previous = true});
    ASSERT_TRUE(offer) << offer.error();
    (*offer)->expect_fetch();
    EXPECT_EQ(run({"wl-paste", "--no-newline"}), "текст лишається");
    EXPECT_TRUE((*offer)->wait_for_fetch(0ms));
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(run({"wl-paste", "--no-newline"}), "текст лишається");
  }
}

TEST_F(SwayDesktop, ToplevelsFollowTheFocusAndGiveItBack) {
  start_foot();
  start_notes();
  auto focused = toplevels->focused();
  ASSERT_TRUE(focused);
  EXPECT_EQ(*focused, (Toplevel{kNotesId, "Test Notes", true}));
  EXPECT_EQ(sway_focused_app_id(), kNotesId);
  auto windows = toplevels->list();
  EXPECT_NE(std::find(windows.begin(), windows.end(), Toplevel{kFootId, "Foot Target", false}), windows.end());

  // A wait for the focus ends when the compositor announces it, and at its
  // deadline for a window that never gets it.
  auto focused_on = [](const char* app_id) {
    return [app_id](const std::optional<Toplevel>& window) { return window && window->app_id == app_id; };
  };
  EXPECT_FALSE(toplevels->wait_for_focus(focused_on(kFootId), std::chrono::steady_clock::now() + 300ms));
  auto activated = toplevels->activate(kFootId);
  ASSERT_TRUE(activated && *activated);
  EXPECT_TRUE(toplevels->wait_for_focus(focused_on(kFootId), std::chrono::steady_clock::now() + 10s));
  expect_focused(kFootId);
  EXPECT_EQ(sway_focused_app_id(), kFootId);
  EXPECT_FALSE(toplevels->wait_for_focus(focused_on(kNotesId), std::chrono::steady_clock::now() + 300ms));

  auto missing = toplevels->activate("no.such.App");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  ASSERT_TRUE(notes_.kill());
  ASSERT_TRUE(notes_.wait());
  EXPECT_TRUE(eventually([&] {
    for (const auto& window : toplevels->list()) {
      if (window.app_id == kNotesId) return false;
    }
    return true;
  }));
}

// The overlay card: magenta where it should be on a grim screenshot, and
// the keyboard still with foot.
struct Pixel {
  int r, g, b;
};

// Returns nothing when the header does not parse or the point lies past the image or its data.
// Negative coordinates are not checked, so callers must not pass them.
std::optional<Pixel> pixel_at(const std::string& ppm, int x, int y) {
  // "P6\n<width> <height>\n255\n" then RGB bytes.
  int width = 0, height = 0, max = 0, consumed = 0;
  // %n stores the number of characters read but is not counted in the result, so a full match
  // returns 3.
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &consumed) != 3) return std::nullopt;
  // One whitespace byte follows the header, then three bytes per pixel, row by row. "P6\n1280
  // 720\n255" is 15 characters, so pixel (2, 1) starts at 15 + 1 + 3 * (1280 + 2) = 3862.
  std::size_t offset = static_cast<std::size_t>(consumed) + 1 + 3 * (static_cast<std::size_t>(y) * width + x);
  if (x >= width || y >= height || offset + 2 >= ppm.size()) return std::nullopt;
  // Where char is signed, a byte of 255 would otherwise read as -1.
  auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(ppm[i])); };
  return Pixel{at(offset), at(offset + 1), at(offset + 2)};
}

TEST_F(SwayDesktop, OverlayDrawsAboveAndNeverTakesTheKeyboard) {
  auto keyboard = WaylandVirtualKeyboard::create(connection);
  ASSERT_TRUE(keyboard) << keyboard.error();
  VirtualPointer pointer(connection);
  ASSERT_TRUE(pointer.available());
  start_notes();
  start_foot();
  // The two windows side by side, the editor on the left; a click there
  // takes the focus, so clicks do reach windows.
  pointer.click(300, 300);
  expect_focused(kNotesId);
  ASSERT_TRUE(toplevels->activate(kFootId));
  expect_focused(kFootId);
  // The output is 1280 x 720; the card 520 x 96.
  struct Placement {
    std::vector<std::string> args;
    int x, y;  // the card's top-left corner
  };
  const std::vector<Placement> placements = {
      {{}, (1280 - 520) / 2, 720 - 120 - 96},  // default: bottom centre, 120 above the bottom
      {{"40", "30"}, 40, 30},                 // a saved position
  };
  std::string typed;
  for (const auto& placement : placements) {
    SCOPED_TRACE(placement.args.empty() ? "default place" : "saved place");
    auto ready = dir / "overlay.ready";
    std::filesystem::remove(ready);
    std::vector<std::string> argv = {DORVEL_OVERLAY_PROBE, ready.string()};
    argv.insert(argv.end(), placement.args.begin(), placement.args.end());
    ChildProcess overlay = start(argv);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }, 10s))
        << testing::read_file(dir / "children.log");

    auto shot = dir / "shot.ppm";
    run({"grim", "-t", "ppm", shot.string()});
    std::string ppm = testing::read_file(shot);
    for (auto [dx, dy] : {std::pair{5, 5}, std::pair{514, 90}}) {
      auto inside = pixel_at(ppm, placement.x + dx, placement.y + dy);
      ASSERT_TRUE(inside);
      EXPECT_EQ(std::tuple(inside->r, inside->g, inside->b), std::tuple(255, 0, 255)) << dx << "," << dy;
    }
    auto outside = pixel_at(ppm, placement.x - 3, placement.y + 40);
    ASSERT_TRUE(outside);
    EXPECT_NE(std::tuple(outside->r, outside->g, outside->b), std::tuple(255, 0, 255));

    // Shown, and clicked in its middle, the overlay has not taken the
    // focus: foot keeps it and receives the next key.
    pointer.click(placement.x + 260, placement.y + 48);
    EXPECT_EQ(toplevels->focused().value_or(Toplevel{}).app_id, kFootId);
    EXPECT_EQ(sway_focused_app_id(), kFootId);
    ASSERT_TRUE((*keyboard)->press({.key = "Return"}, "submit"));
    typed += "\n";
    EXPECT_TRUE(eventually([&] { return foot_received() == typed; })) << "foot got \"" << foot_received() << "\"";
  }
}

}  // namespace
}  // namespace dorvel
