#include <gtest/gtest.h>

#include "core/process.hpp"
#include "models/model_files.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

TEST(ModelCatalogue, KeysMatchExactly) {
  for (const char* key : {"Fast", " fast", "fast ", "", "small"}) {
    EXPECT_EQ(ModelCatalogue().spec(key).error(), std::string("Unsupported model key: ") + key);
  }
  auto fast = ModelCatalogue().spec("fast");
  ASSERT_TRUE(fast);
  EXPECT_STREQ(fast->file_name, "ggml-small.bin");
  EXPECT_TRUE(std::string(fast->url).ends_with("/ggerganov/whisper.cpp/resolve/main/ggml-small.bin"));
}

TEST(ModelStatuses, ReportAbsentDevelopmentAndAppDataCopies) {
  testing::TestApp t;
  auto statuses = model_statuses(t.app, ModelCatalogue());
  ASSERT_TRUE(statuses);
  ASSERT_EQ(statuses->size(), 4u);
  EXPECT_EQ(to_json((*statuses)[0]).dump(),
            R"({"key":"max","label":"Whisper Large v3 Q5","fileName":"ggml-large-v3-q5_0.bin","expectedSizeBytes":1081140203,"exists":false,"sizeBytes":0,"checksum":null,"checksumVerified":false,"checksumValid":false,"path":null,"source":null})");

  auto dev = t.checkout() / "external" / "whisper.cpp" / "models" / "ggml-small.bin";
  testing::write_file(dev, "12345");
  auto fast = model_status(t.app, ModelCatalogue().spec("fast").value());
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->source, "dev-external");
  EXPECT_EQ(fast->path, dev.string());
  EXPECT_EQ(fast->size_bytes, 5u);
  EXPECT_TRUE(fast->checksum_valid);
  EXPECT_FALSE(fast->checksum_verified);

  // A truncated copy in the app-data folder still wins and reports its own size.
  auto installed = t.data_dir() / "models" / "ggml-small.bin";
  testing::write_file(installed, "1");
  fast = model_status(t.app, ModelCatalogue().spec("fast").value());
  EXPECT_EQ(fast->source, "app-data");
  EXPECT_EQ(fast->size_bytes, 1u);
  EXPECT_EQ(model_path(t.app, ModelCatalogue(), whisper_cpp_dir(t.app), "fast").value(), installed);
  EXPECT_EQ(model_path(t.app, ModelCatalogue(), whisper_cpp_dir(t.app), "medium").value(),
            t.checkout() / "external" / "whisper.cpp" / "models" / "ggml-medium-q5_0.bin");
}

TEST(ModelStatuses, WithoutACheckoutOnlyTheAppDataFolderCounts) {
  // A release build has no checkout path; a models folder that happens to lie
  // under the working folder is not a development copy.
  testing::TempDir root;
  AppPaths paths;
  paths.app_data_dir = root.path() / "data";
  AppHandle app(paths, std::make_shared<testing::RecordingEventSink>());
  testing::write_file(root.path() / "external/whisper.cpp/models/ggml-small.bin", "12345");
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root.path());
  auto fast = model_status(app, ModelCatalogue().spec("fast").value());
  auto path = model_path(app, ModelCatalogue(), whisper_cpp_dir(app), "fast");
  std::filesystem::current_path(previous);

  ASSERT_TRUE(fast);
  EXPECT_FALSE(fast->exists);
  EXPECT_EQ(fast->source, std::nullopt);
  EXPECT_EQ(path.value(), root.path() / "data" / "models" / "ggml-small.bin");
}

TEST(Sha256File, HashesEmptyAndMultiBufferFilesAndReportsMissingOnes) {
  testing::TempDir dir;
  testing::write_file(dir / "empty", "");
  EXPECT_EQ(sha256_file(dir / "empty").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 5 MiB + 3 bytes of 'a': spans two 4 MiB reads.
  testing::write_file(dir / "big", std::string(5 * 1024 * 1024 + 3, 'a'));
  auto expected = ChildProcess::run({.argv = {"sha256sum", (dir / "big").string()}});
  ASSERT_TRUE(expected);
  // sha256sum prints the digest first and the file name after it, hence the first 64 characters.
  // The 5242883 bytes split into reads of 4194304 and 1048579.
  EXPECT_EQ(sha256_file(dir / "big").value(), expected->stdout_bytes.substr(0, 64));
  EXPECT_EQ(sha256_file(dir / "missing").error(),
            "Failed to open " + (dir / "missing").string() + " for checksum: No such file or directory (os error 2)");
  // A directory can be opened, so the error names the read and not the open as the step that
  // failed.
  EXPECT_EQ(sha256_file(dir.path()).error(),
            "Failed to read " + dir.path().string() + " for checksum: Is a directory (os error 21)");
}

}  // namespace
}  // namespace dorvel
