/*
 * Checks how desktop entries are read from disk, how a window's class is matched to one of them,
 * and how that entry helps to choose a paste chord. The loading and matching tests write real
 * .desktop files into a temporary folder pair and load them from there. The chord test needs no
 * files: it builds entries in memory and passes them on with the window's instance and class
 * names.
 */
#include <gtest/gtest.h>

#include "platform/linux/desktop_entries.hpp"
#include "platform/linux/paste_chords.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

// The body continues the same group, so a file that needs another Type or an earlier group has to
// be written out in full.
std::string entry(std::string body) { return "[Desktop Entry]\nType=Application\n" + body; }

// Neither folder is created here. The matching test writes only to system(), so loading has to
// cope with a user folder that does not exist.
struct Folders {
  testing::TempDir root;
  std::filesystem::path user() const { return root.path() / "user"; }
  std::filesystem::path system() const { return root.path() / "system"; }
  // The user folder comes first because an earlier folder wins when two files share an id.
  std::vector<DesktopEntry> load(std::string_view locale = "") const { return load_desktop_entries({user(), system()}, locale); }
};

TEST(DesktopEntries, ReadIdsNamesAndHidingTheWayTheDesktopDoes) {
  Folders f;
  // A subfolder becomes part of the id, joined with a dash: kde4/kate.desktop loads as kde4-kate.
  testing::write_file(f.system() / "kde4" / "kate.desktop", entry("Name=Kate\nName[uk]=Кейт\nName[uk_UA]=Кейт УА\n"));
  testing::write_file(f.system() / "shadowed.desktop", entry("Name=System copy\n"));
  testing::write_file(f.user() / "shadowed.desktop", entry("Name=User copy\n"));
  testing::write_file(f.system() / "removed.desktop", entry("Name=Removed\n"));
  // A hidden user copy removes the entry altogether; the visible system copy must not show
  // through.
  testing::write_file(f.user() / "removed.desktop", entry("Name=Removed\nHidden=true\n"));
  testing::write_file(f.system() / "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\n");
  testing::write_file(f.system() / "nameless.desktop", entry("Exec=nameless\n"));
  // The Name in the first group must be ignored, and the escape \s in the second must be read as a
  // space.
  testing::write_file(f.system() / "other-group.desktop",
                      "[Desktop Action New]\nName=Wrong\n[Desktop Entry]\nType=Application\nName=Right\\sName\n");
  testing::write_file(f.system() / "notes.txt", entry("Name=Not an entry\n"));

  auto names = [](const std::vector<DesktopEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id + "=" + e.name);
    return out;
  };
  // Nine files leave three entries, with the one from the user folder in front.
  EXPECT_EQ(names(f.load()), (std::vector<std::string>{"shadowed=User copy", "kde4-kate=Kate", "other-group=Right Name"}));
  EXPECT_EQ(find_entry(f.load("uk_UA"), "kde4-kate")->name, "Кейт УА");
  // No name exists for uk_RU, so the lookup falls back to the bare language uk, not to uk_UA.
  EXPECT_EQ(find_entry(f.load("uk_RU"), "kde4-kate")->name, "Кейт");
}

TEST(DesktopEntries, MatchWindowClassesByWmClassThenIdThenProgram) {
  Folders f;
  testing::write_file(f.system() / "debian-xterm.desktop",
                      entry("Name=XTerm\nExec=xterm\nStartupWMClass=XTerm\nCategories=System;TerminalEmulator;\n"));
  testing::write_file(f.system() / "debian-uxterm.desktop",
                      entry("Name=UXTerm\nExec=uxterm\nStartupWMClass=UXTerm\nCategories=System;TerminalEmulator;\n"));
  testing::write_file(f.system() / "org.kde.kate.desktop", entry("Name=Kate\nExec=kate -b %U\n"));
  testing::write_file(f.system() / "firefox-esr.desktop", entry("Name=Firefox\nExec=env MOZ_X=1 /usr/lib/firefox-esr/firefox-esr %u\n"));
  testing::write_file(f.system() / "editor.desktop", entry("Name=Editor\nExec=\"/opt/My Editor/editor\" --new\n"));
  auto entries = f.load();

  struct Case {
    std::string instance, window_class;
    std::optional<std::string> id;
    bool terminal;
  };
  // In the second case the instance xterm would fit the first entry's program, yet the class
  // UXTerm has to win.
  const Case cases[] = {
      {"xterm", "XTerm", "debian-xterm", true},
      {"xterm", "UXTerm", "debian-uxterm", true},  // uxterm runs xterm under its own class
      {"kate", "kate", "org.kde.kate", false},
      {"Navigator", "firefox-esr", "firefox-esr", false},
      {"editor", "Editor", "editor", false},
      {"unknown", "Unknown", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto found = match_window_class(entries, c.instance, c.window_class);
    // Turning the result into an optional id lets a failed match compare equal to nullopt.
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.window_class;
    if (found) {
      EXPECT_EQ(found->terminal_emulator, c.terminal) << c.window_class;
    }
  }
}

TEST(PasteChords, EachApplicationGetsTheChordItPastesWith) {
  auto entry = [](std::string id, bool terminal) {
    return std::optional(DesktopEntry{.id = std::move(id), .terminal_emulator = terminal});
  };
  struct Case {
    std::optional<DesktopEntry> entry;
    std::string instance, window_class;
    PasteChord chord;
  };
  // The terminal flag alone does not decide: debian-xterm and lxterminal both carry it but get
  // different chords. A window without an entry is still recognised by its own names.
  const Case cases[] = {
      {entry("debian-xterm", true), "xterm", "XTerm", PasteChord::ShiftInsert},
      {std::nullopt, "urxvt", "URxvt", PasteChord::ShiftInsert},
      {std::nullopt, "emacs", "Emacs", PasteChord::ShiftInsert},
      {entry("lxterminal", true), "lxterminal", "Lxterminal", PasteChord::ControlShiftV},
      {std::nullopt, "gnome-terminal-server", "Gnome-terminal-server", PasteChord::ControlShiftV},
      {std::nullopt, "Alacritty", "Alacritty", PasteChord::ControlShiftV},
      {std::nullopt, "org.wezfurlong.wezterm", "org.wezfurlong.wezterm", PasteChord::ControlShiftV},
      // A terminal the table does not know, by its desktop entry's category.
      {entry("org.example.NewTerm", true), "newterm", "NewTerm", PasteChord::ControlShiftV},
      {entry("org.xfce.mousepad", false), "mousepad", "Mousepad", PasteChord::ControlV},
      {entry("chromium", false), "chromium", "Chromium", PasteChord::ControlV},
      {std::nullopt, "unknown", "Unknown", PasteChord::ControlV},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paste_chord_for(c.entry, c.instance, c.window_class), c.chord) << c.window_class;
  }
}

}  // namespace
}  // namespace dorvel
