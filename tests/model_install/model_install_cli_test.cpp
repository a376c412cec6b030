#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "tests/model_install/install_fixture.hpp"
#include "tests/model_install/loopback_file_server.hpp"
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

// A catalogue of one's own installs from the terminal as it does in the
// application: here from a loopback server, verified and moved into place.
TEST(DownloadModelCommand, InstallsFromTheUsersOwnCatalogue) {
  testing::TempDir xdg;
  testing::LoopbackFileServer server;
  const std::string body = testing::model_bytes(100 * 1000);
  server.serve("/ggml-mine.bin", {body});
  const auto catalogue = xdg / "catalogue.json";
  testing::write_file(catalogue, fmt::format(R"({{"models": [{{"key": "fast", "fileName": "ggml-mine.bin", "url": "{}",
      "sha256": "{}", "size": {}}}]}})",
                                             server.url("/ggml-mine.bin"), testing::sha256sum_of(body), body.size()));
  ::chmod(catalogue.c_str(), 0600);
  const std::map<std::string, std::string> env = {
      {"XDG_DATA_HOME", xdg.path().string()}, {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "127.0.0.1"}};

  auto run = testing::run_dorvel(
      {"--model-catalogue=" + catalogue.string(), "invoke", "download_model", R"({"modelKey":"fast"})"}, env);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto installed = xdg / "app.dorvel.Dorvel/models/ggml-mine.bin";
  EXPECT_EQ(testing::read_file(installed), body);
  EXPECT_EQ(Json::parse(run.out).at("path"), installed.string());
  EXPECT_NE(run.err.find(R"("phase":"complete")"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace dorvel
