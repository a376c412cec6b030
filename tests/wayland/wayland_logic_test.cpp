// The Wayland parts that need no compositor: which session we run in, the
// keymap our synthetic keyboards speak, portal handle paths, the saved
// consent token, and the paste target named from a window's app id.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include "platform/wayland/chord_keymap.hpp"
#include "platform/wayland/portal/portal_request.hpp"
#include "platform/wayland/portal/remote_desktop_portal.hpp"
#include "platform/wayland/session_kind.hpp"
#include "platform/wayland/toplevel_app.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

// Checks session detection, keymap lookup, portal paths, token storage and app naming by calling
// them directly with fixed inputs. The tests share no state, and only the token test touches the
// disk, in a temporary directory of its own. Session detection receives its environment through a
// lookup function, so the cases never change the variables of the test process. The larger tests
// walk a table and attach the input to each failure message.
TEST(SessionKindTest, WaylandWinsOverItsXwaylandAndTheSessionTypeFillsIn) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    SessionKind kind;
    bool x11;
  };
  const std::vector<Case> cases = {
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, SessionKind::Wayland, true},
      {{{"WAYLAND_DISPLAY", "/run/user/1000/wayland-1"}}, SessionKind::Wayland, false},
      {{{"WAYLAND_SOCKET", "5"}}, SessionKind::Wayland, false},
      // A login manager's word alone: libwayland finds the default socket.
      {{{"XDG_SESSION_TYPE", "wayland"}}, SessionKind::Wayland, false},
      // WAYLAND_DISPLAY cleared on purpose (to run under Xwayland): X11.
      {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}}, SessionKind::X11, true},
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":1"}}, SessionKind::X11, true},
      {{{"XDG_SESSION_TYPE", "tty"}}, SessionKind::None, false},
      {{{"DISPLAY", ""}}, SessionKind::None, false},
      {{}, SessionKind::None, false},
  };
  for (const auto& c : cases) {
    // Unset gives nullopt while set but empty gives an empty string, and detection depends on the
    // difference: an empty WAYLAND_DISPLAY beside DISPLAY means X11 even when XDG_SESSION_TYPE
    // says wayland.
    auto session = detect_desktop_session([&](std::string_view name) -> std::optional<std::string> {
      auto found = c.env.find(std::string(name));
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    });
    std::string described;
    for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
    EXPECT_EQ(session.kind, c.kind) << described;
    EXPECT_EQ(session.x11_available, c.x11) << described;
  }
}

TEST(ChordKeymapTest, ChordKeysAreUsKeysAndNeverTheHighestKeyCode) {
  auto keymap = ChordKeymap::us();
  ASSERT_TRUE(keymap) << keymap.error();
  // evdev codes of the keys as a physical US keyboard has them.
  const std::map<std::string, std::uint32_t> expected = {
      {"v", 47}, {"Return", 28}, {"Insert", 110}, {"Control_L", 29}, {"Shift_L", 42}};
  // These are kernel codes, 8 below the keycodes of an XKB keymap: v is 47 here and 55 there.
  for (const auto& [name, code] : expected) {
    auto found = keymap->evdev_code(name);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, code) << name;
    EXPECT_NE(*found, keymap->highest_evdev_code()) << name << " would be ignored by GTK as a shortcut key";
  }
  // Two ways to miss: the first is a real keysym name that no key of a US layout produces, the
  // second is no keysym at all.
  EXPECT_FALSE(keymap->evdev_code("Cyrillic_em"));
  EXPECT_FALSE(keymap->evdev_code("no-such-key"));
  EXPECT_NE(keymap->text().find("xkb_keymap"), std::string::npos);
}

// The leading colon is dropped and each dot becomes an underscore, as object path elements allow
// neither: ":1.7.3" turns into 1_7_3.
TEST(PortalPathsTest, HandlesFollowTheCallersUniqueName) {
  EXPECT_EQ(portal::request_path(":1.42", "dorvel_1"), "/org/freedesktop/portal/desktop/request/1_42/dorvel_1");
  EXPECT_EQ(portal::session_path(":1.7.3", "t"), "/org/freedesktop/portal/desktop/session/1_7_3/t");
  std::string a = portal::new_token(), b = portal::new_token();
  EXPECT_NE(a, b);
  // The token becomes the last element of a path, so it may hold only letters, digits and
  // underscores.
  EXPECT_TRUE(g_variant_is_object_path(("/x/" + a).c_str())) << a;
}

// Follows one token file from missing to saved, replaced and blank. A missing file is an ordinary
// case and loads as no token.
TEST(RestoreTokenTest, SavedForThisUserAloneAndOverwrittenEachStart) {
  testing::TempDir dir;
  auto file = dir / "remote-desktop-token";
  EXPECT_EQ(load_restore_token(file), std::nullopt);
  ASSERT_TRUE(save_restore_token(file, "first-token"));
  ASSERT_TRUE(save_restore_token(file, "second-token"));
  EXPECT_EQ(load_restore_token(file), "second-token");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask leaves just the permission bits. Looking after the second save shows that replacing
  // the file keeps it private too.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A file holding nothing but a newline counts as no token, not as an empty one.
  testing::write_file(file, "\n");
  EXPECT_EQ(load_restore_token(file), std::nullopt);
  // Saving does not create the missing folder; it returns an error that names the failed step.
  auto failed = save_restore_token(dir / "missing-folder/token", "x");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Failed to save the remote desktop consent to"), std::string::npos) << failed.error();
}

// An app id that matches an entry takes the entry's name; otherwise the id itself serves as the
// name. An empty app id gives an empty name and no id, and falls back to the plain Control+V
// chord.
TEST(ToplevelAppTest, AppIdsNameTheirDesktopEntryAndTerminalsGetTheirChord) {
  std::vector<DesktopEntry> entries = {
      {.id = "foot", .name = "Foot", .exec_program = "foot", .terminal_emulator = true},
      {.id = "org.gnome.TextEditor", .name = "Text Editor", .exec_program = "gnome-text-editor"},
  };
  struct Case {
    std::string app_id;
    std::string name;
    std::optional<std::string> id;
    PasteChord chord;
  };
  const std::vector<Case> cases = {
      {"foot", "Foot", "foot", PasteChord::ControlShiftV},
      {"org.gnome.TextEditor", "Text Editor", "org.gnome.TextEditor", PasteChord::ControlV},
      {"kitty", "kitty", "kitty", PasteChord::ControlShiftV},  // no entry, a known terminal
      {"SomeTool", "SomeTool", "SomeTool", PasteChord::ControlV},
      {"", "", std::nullopt, PasteChord::ControlV},
  };
  for (const auto& c : cases) {
    Toplevel window{.app_id = c.app_id, .title = "a title", .activated = true};
    FrontmostApp app = frontmost_app_of(window, entries);
    EXPECT_EQ(app.name, c.name) << c.app_id;
    EXPECT_EQ(app.bundle_id, c.id) << c.app_id;
    EXPECT_EQ(paste_chord_of(window, entries), c.chord) << c.app_id;
  }
}

}  // namespace
}  // namespace dorvel
