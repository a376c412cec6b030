#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "storage/app_state_store.hpp"
#include "storage/internal_config_writer.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

TEST(InternalConfig, ReadsTheSwitchUnderEitherNameOnce) {
  testing::TestApp t;
  auto path = t.data_dir() / "internal-config.json";
  EXPECT_FALSE(load_internal_config(t.app).value().analytics_disabled);  // no file

  struct Case {
    const char* contents;
    std::optional<bool> disabled;  // nullopt: a parse failure
  };
  // Unknown keys are ignored, but both spellings together fail even when they agree, and the
  // number 1 does not pass for true.
  const Case cases[] = {
      {"{}", false},
      {R"({"analytics_disabled": true})", true},
      {R"({"analyticsDisabled": true, "other": 1})", true},
      {R"({"analyticsDisabled": true, "analytics_disabled": true})", std::nullopt},
      {R"({"analyticsDisabled": 1})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::write_file(path, c.contents);
    auto config = load_internal_config(t.app);
    if (c.disabled) {
      ASSERT_TRUE(config) << c.contents << ": " << config.error();
      EXPECT_EQ(config->analytics_disabled, *c.disabled) << c.contents;
    } else {
      ASSERT_FALSE(config) << c.contents;
      // The error must name the file; the parser's own words after the colon are left open.
      EXPECT_TRUE(config.error().starts_with("Failed to parse internal config from " + path.string() + ": "))
          << config.error();
    }
  }
}

TEST(InternalConfig, AFileThatIsThereButCannotBeReadIsAnErrorNotTheDefaults) {
  // The interface turns analytics off on an error; the defaults would turn
  // them on.
  testing::TestApp t;
  auto path = t.data_dir() / "internal-config.json";
  std::filesystem::create_directories(t.data_dir());
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
  };
  const Case cases[] = {
      {"a loop of links", [&] { std::filesystem::create_symlink(path, path); },
       "Too many levels of symbolic links (os error 40)"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"a folder", [&] { std::filesystem::create_directory(path); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    c.make();
    auto config = load_internal_config(t.app);
    ASSERT_FALSE(config) << c.name;
    EXPECT_EQ(config.error(), "Failed to read internal config from " + path.string() + ": " + c.cause) << c.name;
  }
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(InternalConfig, TheSettingsSwitchWritesWhatTheReaderReadsAndKeepsTheRest) {
  testing::TestApp t;
  auto path = t.data_dir() / "internal-config.json";
  // No file yet: a private one with the switch.
  ASSERT_TRUE(save_analytics_disabled(t.app, true));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(load_internal_config(t.app).value().analytics_disabled);
  ASSERT_TRUE(save_analytics_disabled(t.app, false));
  EXPECT_FALSE(load_internal_config(t.app).value().analytics_disabled);

  // The old spelling gives way (the reader refuses both at once), other keys stay.
  testing::write_file(path, R"({"analytics_disabled": true, "note": {"by": "admin"}})");
  ASSERT_TRUE(save_analytics_disabled(t.app, false));
  auto written = Json::parse(testing::read_file(path));
  EXPECT_EQ(written.size(), 2u);
  EXPECT_EQ(written["analyticsDisabled"], false);
  EXPECT_EQ(written["note"], (Json{{"by", "admin"}}));
  EXPECT_FALSE(load_internal_config(t.app).value().analytics_disabled);
}

TEST(InternalConfig, AnUnreadableFileIsKeptBesideBeforeTheSwitchReplacesIt) {
  testing::TestApp t;
  auto path = t.data_dir() / "internal-config.json";
  testing::write_file(path, R"({"analyticsDisabled": true, "analytics_disabled": true})");
  ASSERT_TRUE(save_analytics_disabled(t.app, true));
  EXPECT_TRUE(load_internal_config(t.app).value().analytics_disabled);
  std::vector<std::string> backups;
  for (const auto& entry : std::filesystem::directory_iterator(t.data_dir())) {
    if (entry.path().filename().string().starts_with("internal-config.json.unreadable-")) {
      backups.push_back(testing::read_file(entry.path()));
    }
  }
  EXPECT_EQ(backups, (std::vector<std::string>{R"({"analyticsDisabled": true, "analytics_disabled": true})"}));

  // A read-only file is the user's word: it is not replaced.
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  auto refused = save_analytics_disabled(t.app, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to write internal config to " + path.string() + ": " + path.string() + " is read-only");
  EXPECT_TRUE(load_internal_config(t.app).value().analytics_disabled);
}

}  // namespace
}  // namespace dorvel
