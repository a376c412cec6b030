#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

// `dorvel invoke download_model` as a user runs it from a terminal, against a
// private data folder.
TEST(DownloadModelCommand, InvokedFromTheTerminal) {
  testing::TempDir xdg;
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", xdg.path().string()}};

  auto unknown = testing::run_dorvel({"invoke", "download_model", R"({"modelKey":"huge"})"}, env);
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Unsupported model key: huge\n");

  auto missing = testing::run_dorvel({"invoke", "download_model", "{}"}, env);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("modelKey"), std::string::npos) << missing.err;

  // Installed already: the status comes back at once, with no progress.
  const auto installed = xdg / "app.dorvel.Dorvel/models/ggml-small.bin";
  testing::write_file(installed, "weights");
  auto ready = testing::run_dorvel({"invoke", "download_model", R"({"modelKey":"fast"})"}, env);
  EXPECT_EQ(ready.exit_code, 0) << ready.err;
  EXPECT_EQ(ready.err, "");
  EXPECT_EQ(ready.out,
            R"({"key":"fast","label":"Whisper Small","fileName":"ggml-small.bin","expectedSizeBytes":487601967,"exists":true,"sizeBytes":7,"checksum":null,"checksumVerified":false,"checksumValid":true,"path":")" +
                installed.string() + R"(","source":"app-data"})" + "\n");
}

}  // namespace
}  // namespace dorvel
