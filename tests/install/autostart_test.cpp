/*
 * Checks how a launcher path becomes an autostart desktop entry, from the text level up to the
 * real binary. The first tests call the quoting and folder functions directly with fixed inputs.
 * The next ones drive XdgAutostart on temporary folders, turning the setting on and off and
 * provoking failures. The last runs the built program as a child process and has
 * desktop-file-validate judge the entry it wrote.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "platform/linux/autostart.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

namespace fs = std::filesystem;

// Two escapings are stacked. A quote first becomes \" and then, with its backslash doubled, \\"; a
// single backslash becomes two and then four. A percent sign is doubled without quotes, because a
// lone one starts a field code in Exec. Control characters such as newline and tab have no
// accepted form and give nullopt.
TEST(DesktopExecArgument, QuotesAndEscapesWhatTheDesktopWouldReadOtherwise) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/usr/bin/dorvel", "/usr/bin/dorvel"},
      {"/home/o'neil/dorvel", R"("/home/o'neil/dorvel")"},
      {"/home/a b/dorvel", R"("/home/a b/dorvel")"},
      // Inside quotes ", `, $ and \ take a backslash, and the value's own
      // escaping doubles every backslash.
      {R"(/x/"q"/$HOME/`c`)", R"("/x/\\"q\\"/\\$HOME/\\`c\\`")"},
      {R"(/x\y)", R"("/x\\\\y")"},
      {"/x/100%/dorvel", "/x/100%%/dorvel"},
      {"", R"("")"},
      {"/x/line\nbreak", std::nullopt},
      {"/x/tab\there", std::nullopt},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(desktop_exec_argument(argument), quoted) << argument;
}

TEST(AutostartDir, ConfigHomeWhenAbsoluteElseTheHomeFolder) {
  EXPECT_EQ(autostart_dir("/cfg", "/home/u"), fs::path("/cfg/autostart"));
  // A relative, null or empty config home counts as unset, so all three fall back to .config under
  // the home folder.
  EXPECT_EQ(autostart_dir("relative/cfg", "/home/u"), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(autostart_dir(nullptr, "/home/u"), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(autostart_dir("", "/home/u"), fs::path("/home/u/.config/autostart"));
}

// Identifies the file behind a path, so that a test can tell an untouched entry from one replaced
// by a new file of the same name and content.
ino_t inode(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

TEST(XdgAutostart, WritesTheEntryOnceAndRemovesIt) {
  testing::TempDir dir;
  // The test does not create config/autostart, so the first apply(true) has to make the folder.
  XdgAutostart autostart(dir.path() / "config/autostart", "/home/a b/.local/lib/dorvel/current/bin/dorvel");
  const auto entry = dir.path() / "config/autostart/app.dorvel.Dorvel.desktop";
  EXPECT_EQ(autostart.entry_path(), entry);

  ASSERT_TRUE(autostart.apply(true));
  const std::string text = testing::read_file(entry);
  // The newlines at both ends pin a whole line. The quotes enclose the path, which holds a space,
  // and leave --hidden outside as a separate argument.
  EXPECT_NE(text.find("\nExec=\"/home/a b/.local/lib/dorvel/current/bin/dorvel\" --hidden\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Dorvel\n")) << text;
  EXPECT_NE(text.find("\nIcon=app.dorvel.Dorvel\n"), std::string::npos) << text;
  // Exactly 0644: a stray execute or group write bit fails as well as a missing read bit.
  EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

  // Applying the same setting again leaves the file as it is.
  const ino_t written = inode(entry);
  ASSERT_TRUE(autostart.apply(true));
  EXPECT_EQ(inode(entry), written);
  // Another launcher (another installation) rewrites it.
  ASSERT_TRUE(XdgAutostart(dir.path() / "config/autostart", "/usr/bin/dorvel").apply(true));
  EXPECT_NE(testing::read_file(entry).find("\nExec=/usr/bin/dorvel --hidden\n"), std::string::npos);

  ASSERT_TRUE(autostart.apply(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(autostart.apply(false)) << "off twice is still off";
  // Counts whatever is left in the folder, which itself must outlive the entry or the iterator
  // would throw.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator{}), 0)
      << "no temporary file is left";
}

TEST(XdgAutostart, ReportsWhatItCannotDo) {
  testing::TempDir dir;
  // A regular file in the place of a parent folder makes creation fail with ENOTDIR, which is 20
  // on Linux. Unlike a permission error, this also happens when the test runs as root.
  testing::write_file(dir.path() / "config", "a file where the folder should be");
  auto blocked = XdgAutostart(dir.path() / "config/autostart", "/usr/bin/dorvel").apply(true);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Failed to create autostart folder " + (dir.path() / "config/autostart").string() +
                                 ": Not a directory (os error 20)");

  // An empty folder path is reported as unresolved instead of being taken as relative to the
  // working directory.
  auto unknown = XdgAutostart("", "/usr/bin/dorvel").apply(true);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().starts_with("Failed to resolve the autostart folder")) << unknown.error();

  // The folder is usable here; it is the newline in the launcher that cannot be written on an Exec
  // line.
  auto unnamable = XdgAutostart(dir.path() / "autostart", "/x/line\nbreak/dorvel").apply(true);
  ASSERT_FALSE(unnamable);
  EXPECT_TRUE(unnamable.error().starts_with("Failed to write autostart entry: ")) << unnamable.error();
}

TEST(XdgAutostart, TheCommandOfTheRealBinaryWritesAValidEntryForItself) {
  testing::TempDir config;
  // The child process resolves its autostart folder from this variable, so the entry lands in the
  // temporary folder and not in the user's own settings.
  const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", config.path().string()}};
  const auto entry = config.path() / "autostart/app.dorvel.Dorvel.desktop";

  auto on = testing::run_dorvel({"invoke", "set_start_at_login", R"({"enabled":true})"}, env);
  ASSERT_EQ(on.exit_code, 0) << on.err;
  // A command without a result prints JSON null and a newline.
  EXPECT_EQ(on.out, "null\n");
  // A build from a checkout starts itself.
  EXPECT_NE(testing::read_file(entry).find("\nExec=" + fs::canonical(DORVEL_BINARY).string() + " --hidden\n"),
            std::string::npos)
      << testing::read_file(entry);
  // The validator has to be installed on the machine running the test. A failed start and a
  // rejected entry are told apart by the two checks below.
  auto validated = ChildProcess::run({.argv = {"desktop-file-validate", entry.string()}});
  ASSERT_TRUE(validated) << validated.error();
  EXPECT_TRUE(validated->status.success()) << validated->stdout_bytes << validated->stderr_bytes;

  auto off = testing::run_dorvel({"invoke", "set_start_at_login", R"({"enabled":false})"}, env);
  ASSERT_EQ(off.exit_code, 0) << off.err;
  EXPECT_FALSE(fs::exists(entry));

  // A missing argument must fail the command and be named on stderr, not be read as false.
  auto missing = testing::run_dorvel({"invoke", "set_start_at_login", "{}"}, env);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("enabled"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace dorvel
