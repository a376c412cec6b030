/*
 * Checks how load_internal_config reads internal-config.json in the app's data directory. The
 * missing file comes first, because the loop then rewrites that one path for each case and loads
 * it again through the same handle.
 */
#include <gtest/gtest.h>

#include "storage/app_state_store.hpp"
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

}  // namespace
}  // namespace dorvel
