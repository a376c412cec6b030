#include <gtest/gtest.h>

#include "platform/linux/install_layout.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

namespace fs = std::filesystem;

// Lays out an installed prefix: lib/dorvel/dorvel and bin/dorvel pointing at it.
fs::path make_prefix(const fs::path& prefix) {
  testing::write_file(prefix / "lib/dorvel/dorvel", "binary");
  fs::create_directories(prefix / "bin");
  fs::create_symlink("../lib/dorvel/dorvel", prefix / "bin/dorvel");
  return prefix / "lib/dorvel/dorvel";
}

TEST(LauncherForExecutable, NamesWhatKeepsStartingThisInstallation) {
  testing::TempDir dir;
  // The per-user bundle: `current` points at the running version.
  auto bundle_root = dir.path() / "home/.local/lib/dorvel";
  auto running = make_prefix(bundle_root / "0.2.11");
  fs::create_directory_symlink("0.2.11", bundle_root / "current");
  EXPECT_EQ(launcher_for_executable(running), bundle_root / "current/bin/dorvel");

  // An older version still running after `current` moved on is started by
  // its own prefix, not by the newer one.
  auto older = make_prefix(bundle_root / "0.2.10");
  EXPECT_EQ(launcher_for_executable(older), bundle_root / "0.2.10/bin/dorvel");

  // The system package.
  auto system = make_prefix(dir.path() / "usr");
  EXPECT_EQ(launcher_for_executable(system), dir.path() / "usr/bin/dorvel");

  // A build from a checkout, and a lib/dorvel folder without a launcher.
  testing::write_file(dir.path() / "checkout/build/dorvel", "binary");
  EXPECT_EQ(launcher_for_executable(dir.path() / "checkout/build/dorvel"), dir.path() / "checkout/build/dorvel");
  testing::write_file(dir.path() / "bare/lib/dorvel/dorvel", "binary");
  EXPECT_EQ(launcher_for_executable(dir.path() / "bare/lib/dorvel/dorvel"), dir.path() / "bare/lib/dorvel/dorvel");
}

}  // namespace
}  // namespace dorvel
