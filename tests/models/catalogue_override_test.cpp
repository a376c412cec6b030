#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "models/catalogue_override.hpp"
#include "models/model_files.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

constexpr const char* kDigest = "0d5a8f3a5e8ac3d7f39f2b94c1d0a6b7e2c8f1a4b3c6d9e0f1a2b3c4d5e6f7a8";

class CatalogueOverride : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& text, mode_t mode = 0600) {
    auto path = dir_ / "catalogue.json";
    testing::write_file(path, text);
    ::chmod(path.c_str(), mode);
    return path;
  }
  testing::TempDir dir_;
};

TEST_F(CatalogueOverride, ReplacesTheNamedEntriesOnly) {
  auto file = write(fmt::format(R"({{"models": [{{"key": "quality", "fileName": "ggml-test-quality.bin",
      "url": "http://127.0.0.1:4567/ggml-test-quality.bin", "sha256": "{}", "size": 8388608}}]}})",
                                kDigest));
  auto catalogue = load_model_catalogue_override(file);
  ASSERT_TRUE(catalogue) << catalogue.error();
  auto quality = catalogue->spec("quality").value();
  EXPECT_STREQ(quality.file_name, "ggml-test-quality.bin");
  EXPECT_STREQ(quality.url, "http://127.0.0.1:4567/ggml-test-quality.bin");
  EXPECT_STREQ(quality.sha256, kDigest);
  EXPECT_EQ(quality.expected_size, 8388608u);
  EXPECT_STREQ(quality.label, "Whisper Large v3 Turbo");
  EXPECT_STREQ(catalogue->spec("fast").value().file_name, "ggml-small.bin");
  ASSERT_EQ(catalogue->entries().size(), 4u);

  // Statuses and the file the transcriber loads follow the replacement.
  testing::TestApp t;
  auto statuses = model_statuses(t.app, *catalogue).value();
  EXPECT_EQ(statuses[1].file_name, "ggml-test-quality.bin");
  EXPECT_EQ(statuses[1].expected_size_bytes, 8388608u);
  EXPECT_EQ(model_path(t.app, *catalogue, whisper_cpp_dir(t.app), "quality").value().filename(), "ggml-test-quality.bin");
}

TEST_F(CatalogueOverride, RefusesFilesAndEntriesItCannotTrust) {
  const std::string good_entry = fmt::format(
      R"("key": "fast", "fileName": "ggml-x.bin", "url": "https://models.example/ggml-x.bin", "sha256": "{}", "size": 10)",
      kDigest);
  struct Case {
    std::string text;
    mode_t mode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{\"models\": [{" + good_entry + "}]}", 0620, "other users may write the file"},
      {"{\"models\": [{" + good_entry + "}]}", 0602, "other users may write the file"},
      {std::string(64 * 1024 + 1, ' '), 0600, "the file is larger than 65536 bytes"},
      {"{\"models\": [", 0600, "not valid JSON"},
      {"[]", 0600, "expected an object with a \"models\" list"},
      {R"({"models": [{"key": "huge"}]})", 0600, "Unsupported model key: huge"},
      {fmt::format(R"({{"models": [{{"key": "fast", "fileName": "../ggml-x.bin", "url": "https://a/b", "sha256": "{}", "size": 1}}]}})", kDigest),
       0600, "\"../ggml-x.bin\" is not a plain .bin file name"},
      {fmt::format(R"({{"models": [{{"key": "fast", "fileName": "x.bin", "url": "http://example.com/x.bin", "sha256": "{}", "size": 1}}]}})", kDigest),
       0600, "\"http://example.com/x.bin\" is neither HTTPS nor a loopback address"},
      {R"({"models": [{"key": "fast", "fileName": "x.bin", "url": "https://a/x.bin", "sha256": "ABC", "size": 1}]})", 0600,
       "\"sha256\" must be 64 lower-case hexadecimal digits"},
      {fmt::format(R"({{"models": [{{"key": "fast", "fileName": "x.bin", "url": "https://a/x.bin", "sha256": "{}", "size": 0}}]}})", kDigest),
       0600, "\"size\" must be a positive whole number"},
      {R"({"models": [{"key": "fast", "url": 7}]})", 0600, "an entry has no \"fileName\""},
  };
  for (const auto& c : cases) {
    auto file = write(c.text, c.mode);
    auto loaded = load_model_catalogue_override(file);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error(), "Failed to read the model catalogue " + file.string() + ": " + c.error);
    EXPECT_STREQ(ModelCatalogue().spec("fast").value().file_name, "ggml-small.bin") << "a refused file changed the catalogue";
  }

  // A link put in the file's place is not followed.
  auto target = write("{\"models\": [{" + good_entry + "}]}");
  auto link = dir_ / "link.json";
  std::filesystem::create_symlink(target, link);
  auto linked = load_model_catalogue_override(link);
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().find("symbolic links"), std::string::npos) << linked.error();
}

TEST(CatalogueOverrideCommandLine, AStartWithABadCatalogueStopsWithItsReason) {
  testing::TempDir dir;
  auto file = dir / "catalogue.json";
  testing::write_file(file, "{}");
  auto run = testing::run_dorvel({"--model-catalogue=" + file.string()}, {{"XDG_DATA_HOME", dir.path().string()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Dorvel could not start: Failed to read the model catalogue " + file.string() +
                         ": expected an object with a \"models\" list\n");
}

}  // namespace
}  // namespace dorvel
