// Recordings are the user's speech: where and how their files are made.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "audio/samples.hpp"
#include "core/private_files.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The temporary files in a folder of the test, as where no runtime
// directory is set.
class TmpDirOfTest {
 public:
  TmpDirOfTest() : files(dir.path()) {}
  testing::TempDir dir;
  testing::TemporaryFilesIn files;
};

// The private folder's name before it exists: the old fixed one, which
// anyone could take first.
std::string old_fixed_name() { return fmt::format("dorvel-{}", ::geteuid()); }

constexpr uid_t kNobody = 65534;

TEST(RecordingFiles, LiveInAPrivateFolderOfTheProcessAsPrivateFiles) {
  TmpDirOfTest tmp;
  // Under the most permissive umask the modes are still private.
  const mode_t old_umask = ::umask(0);
  auto path = temp_wav_path();
  ASSERT_TRUE(path) << path.error();
  const auto folder = path->parent_path();
  EXPECT_EQ(folder.parent_path(), tmp.dir.path());
  EXPECT_TRUE(folder.filename().string().starts_with(fmt::format("dorvel-{}-{}-", ::geteuid(), ::getpid())))
      << folder;
  EXPECT_EQ(mode_of(folder), 0700u);

  auto written = write_mono_wav(*path, std::vector<float>(100, 0.25f));
  ::umask(old_umask);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(mode_of(*path), 0600u);
  EXPECT_EQ(std::filesystem::file_size(*path), 44u + 200u);
  EXPECT_EQ(private_temp_dir(), folder) << "the process keeps its folder";

  // A cleaner of the shared directory took it, and someone made one of the
  // same name: the process makes a new one rather than use theirs.
  std::filesystem::remove_all(folder);
  if (::geteuid() == 0) {
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  }
  auto again = private_temp_dir();
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(*again, folder);
  EXPECT_EQ(mode_of(*again), 0700u);
}

TEST(RecordingFiles, APlantedLinkOrFileIsNeverWrittenThrough) {
  TmpDirOfTest tmp;
  auto path = temp_wav_path();
  ASSERT_TRUE(path) << path.error();
  auto victim = tmp.dir / "victim.txt";
  testing::write_file(victim, "precious");
  std::filesystem::create_symlink(victim, *path);
  EXPECT_EQ(write_mono_wav(*path, std::vector<float>(10, 0.5f)),
            std::unexpected(std::string("Failed to create WAV: File exists (os error 17)")));
  EXPECT_EQ(testing::read_file(victim), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(*path)) << "somebody else's file is not ours to remove";
}

// Another user who takes the old fixed name first (with mkdir -m700) or
// plants a link or a file there no longer stops the user's dictation.
TEST(RecordingFiles, WhatSomeoneElsePlantedUnderTheOldNameStandsInNobodysWay) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&, const std::filesystem::path&)> plant;
    bool needs_root;
  };
  const Case cases[] = {
      {"another user's folder",
       [](const auto& planted, const auto&) {
         std::filesystem::create_directory(planted);
         ::chmod(planted.c_str(), 0700);
         ASSERT_EQ(::chown(planted.c_str(), kNobody, kNobody), 0);
       },
       true},
      {"a link to elsewhere", [](const auto& planted, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, planted); },
       false},
      {"a file", [](const auto& planted, const auto&) { testing::write_file(planted, ""); }, false},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can make another user's folder here
    TmpDirOfTest tmp;
    const auto planted = tmp.dir / old_fixed_name();
    const auto elsewhere = tmp.dir / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    c.plant(planted, elsewhere);

    auto path = temp_wav_path();
    ASSERT_TRUE(path) << c.name << ": " << path.error();
    EXPECT_EQ(path->parent_path().parent_path(), tmp.dir.path()) << c.name;
    EXPECT_NE(path->parent_path(), planted) << c.name;
    EXPECT_EQ(mode_of(path->parent_path()), 0700u) << c.name;
    EXPECT_TRUE(write_mono_wav(*path, std::vector<float>(10, 0.5f))) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << c.name;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(planted))) << c.name << ": not ours to remove";
  }
}

TEST(RecordingFiles, TheRuntimeDirectoryComesFirstWhenItIsTheUsersAlone) {
  struct Case {
    const char* name;
    // Makes the runtime directory in `dir`; returns the value of XDG_RUNTIME_DIR.
    std::function<std::string(const std::filesystem::path&)> make;
    bool used;
    bool needs_root = false;
  };
  auto folder = [](const std::filesystem::path& dir, mode_t mode) {
    std::filesystem::create_directory(dir / "runtime");
    ::chmod((dir / "runtime").c_str(), mode);
    return (dir / "runtime").string();
  };
  const Case cases[] = {
      {"the user's, 0700", [&](const auto& dir) { return folder(dir, 0700); }, true},
      {"open to others", [&](const auto& dir) { return folder(dir, 0755); }, false},
      {"a link to the user's",
       [&](const auto& dir) {
         folder(dir, 0700);
         std::filesystem::create_directory_symlink(dir / "runtime", dir / "link");
         return (dir / "link").string();
       },
       false},
      {"a relative path", [&](const auto& dir) { folder(dir, 0700); return std::string("runtime"); }, false},
      {"missing", [](const auto& dir) { return (dir / "missing").string(); }, false},
      {"another user's",
       [&](const auto& dir) {
         auto made = folder(dir, 0700);
         EXPECT_EQ(::chown(made.c_str(), kNobody, kNobody), 0);
         return made;
       },
       false, true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    TmpDirOfTest tmp;
    ::setenv("XDG_RUNTIME_DIR", c.make(tmp.dir.path()).c_str(), 1);
    auto dir = private_temp_dir();
    ASSERT_TRUE(dir) << c.name << ": " << dir.error();
    if (c.used) {
      EXPECT_EQ(*dir, tmp.dir / "runtime" / "dorvel") << c.name;
    } else {
      EXPECT_EQ(dir->parent_path(), tmp.dir.path()) << c.name;
    }
    EXPECT_EQ(mode_of(*dir), 0700u) << c.name;
  }
}

TEST(RecordingFiles, ARuntimeSubfolderThatIsNotPrivateIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&, const std::filesystem::path&)> plant;
    std::string why;
  };
  const Case cases[] = {
      {"link", [](const auto& dir, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, dir); },
       "it is not a folder (a symbolic link or a file)"},
      {"file", [](const auto& dir, const auto&) { testing::write_file(dir, ""); },
       "it is not a folder (a symbolic link or a file)"},
      {"open to others",
       [](const auto& dir, const auto&) {
         std::filesystem::create_directory(dir);
         ::chmod(dir.c_str(), 0755);
       },
       "its mode is 0755, not 0700"},
  };
  for (const auto& c : cases) {
    TmpDirOfTest tmp;
    const auto runtime = tmp.dir / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto elsewhere = tmp.dir / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    c.plant(runtime / "dorvel", elsewhere);
    EXPECT_EQ(temp_wav_path(), std::unexpected(fmt::format("The temporary folder {} is not private: {}",
                                                           (runtime / "dorvel").string(), c.why)))
        << c.name;
  }
}

// Folders of processes that have ended, and their files in the old fixed
// folder, go when a process makes its own; nothing else does.
TEST(RecordingFiles, WhatEndedProcessesLeftGoesAndNothingElse) {
  TmpDirOfTest tmp;
  const uid_t uid = ::geteuid();
  const pid_t ended = testing::ended_pid();
  const pid_t running = ::getppid();
  struct Plant {
    std::string path;  // in the shared directory
    bool stays;
    bool needs_root = false;
  };
  const std::string ended_folder = fmt::format("dorvel-{}-{}-aB3dE9", uid, ended);
  const std::string with_notes = fmt::format("dorvel-{}-{}-Zz0000", uid, ended);
  const std::string old_folder = old_fixed_name();
  const Plant plants[] = {
      {ended_folder + fmt::format("/dorvel-engine-{}-0.log", ended), false},
      {fmt::format("dorvel-{}-{}-aB3dE9/dorvel-engine-{}-0.log", uid, running, running), true},
      {with_notes + fmt::format("/quillet-{}-1700000000000.wav", ended), false},
      {with_notes + "/notes.txt", true},
      {old_folder + fmt::format("/dorvel-engine-{}-3.log", ended), false},
      {old_folder + fmt::format("/quillet-whisper-server-{}-1.log", ended), false},
      {old_folder + fmt::format("/dorvel-engine-{}-4.log", running), true},
      {old_folder + fmt::format("/dorvel-engine-{}-x.log", ended), true},
      {fmt::format("dorvel-{}-{}-aB3dE9/x", uid + 1, ended), true},
      {fmt::format("dorvel-{}-{}-aB3dE/x", uid, ended), true},
      {fmt::format("dorvel-{}-{}-nobody/dorvel-engine-{}-0.log", uid, ended, ended), true, true},
  };
  for (const auto& plant : plants) {
    if (plant.needs_root && ::geteuid() != 0) continue;
    testing::write_file(tmp.dir / plant.path, "x");
    ::chmod((tmp.dir / plant.path).parent_path().c_str(), 0700);
    if (plant.needs_root) {
      ASSERT_EQ(::chown((tmp.dir / plant.path).parent_path().c_str(), kNobody, kNobody), 0);
    }
  }
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  for (const auto& plant : plants) {
    if (plant.needs_root && ::geteuid() != 0) continue;
    EXPECT_EQ(std::filesystem::exists(tmp.dir / plant.path), plant.stays) << plant.path;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.dir / ended_folder)) << "an emptied folder goes too";
  EXPECT_TRUE(std::filesystem::exists(tmp.dir / with_notes)) << "a folder with something else in it stays";
}

// A full disk, without mounting one: past the file size limit, writes fail
// the way they do on a full disk. Runs in a child process of its own; exits
// 0 when the cut-off file is gone.
[[noreturn]] void write_past_a_full_disk(const std::filesystem::path& path) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{20000, 20000};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto written = write_mono_wav(path, std::vector<float>(100000, 0.5f));
  std::fprintf(stderr, "%s\n", written ? "written" : written.error().c_str());
  std::_Exit(std::filesystem::exists(path) ? 1 : 0);
}

TEST(RecordingFilesDeathTest, AWavThatCannotBeWrittenWholeIsRemoved) {
  TmpDirOfTest tmp;
  EXPECT_EXIT(write_past_a_full_disk(tmp.dir / "cut-off.wav"), ::testing::ExitedWithCode(0),
              "Failed to write WAV sample: File too large");
}

}  // namespace
}  // namespace dorvel
