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

// TMPDIR pointed at a folder of the test for its lifetime.
class TmpDirOfTest {
 public:
  TmpDirOfTest() { ::setenv("TMPDIR", dir.path().c_str(), 1); }
  ~TmpDirOfTest() { ::unsetenv("TMPDIR"); }
  std::filesystem::path private_dir() const { return dir / fmt::format("dorvel-{}", ::geteuid()); }
  testing::TempDir dir;
};

TEST(RecordingFiles, LiveInAPrivateFolderAsPrivateFiles) {
  TmpDirOfTest tmp;
  // Under the most permissive umask the modes are still private.
  const mode_t old_umask = ::umask(0);
  auto path = temp_wav_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->parent_path(), tmp.private_dir());
  EXPECT_EQ(mode_of(tmp.private_dir()), 0700u);

  auto written = write_mono_wav(*path, std::vector<float>(100, 0.25f));
  ::umask(old_umask);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(mode_of(*path), 0600u);
  EXPECT_EQ(std::filesystem::file_size(*path), 44u + 200u);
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

TEST(RecordingFiles, AFolderThatIsNotPrivateIsRefused) {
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
    auto elsewhere = tmp.dir / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    c.plant(tmp.private_dir(), elsewhere);
    EXPECT_EQ(temp_wav_path(), std::unexpected(fmt::format("The temporary folder {} is not private: {}",
                                                           tmp.private_dir().string(), c.why)))
        << c.name;
  }
  if (::geteuid() == 0) {
    // Another user's folder, planted first (only root can make one here).
    TmpDirOfTest tmp;
    std::filesystem::create_directory(tmp.private_dir());
    ::chmod(tmp.private_dir().c_str(), 0700);
    ASSERT_EQ(::chown(tmp.private_dir().c_str(), 65534, 65534), 0);
    EXPECT_EQ(private_temp_dir(), std::unexpected(fmt::format("The temporary folder {} is not private: it belongs to user 65534",
                                                              tmp.private_dir().string())));
  }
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
