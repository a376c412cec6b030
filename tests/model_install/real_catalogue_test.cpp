// The catalogue's own model from its real address: the "fast" model
// (ggml-small.bin, 488 MB) downloaded, its progress reported, its SHA-256
// checked and the file moved into place. It runs only where the model host
// serves the file (here the package cache answers for the hub, and does not
// serve these files today); elsewhere it skips and says why.
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "models/catalogue.hpp"
#include "models/model_install.hpp"
#include "tests/model_install/install_fixture.hpp"

namespace dorvel {
namespace {

// The HTTP status of a one-byte request for `url`, or 0 when nothing answered.
int status_of(const std::string& url) {
  SpawnOptions options;
  options.argv = {"curl", "-q", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30", "-r", "0-0", "-L", url};
  auto done = ChildProcess::run(options);
  if (!done || done->stdout_bytes.empty()) return 0;
  return std::atoi(done->stdout_bytes.c_str());
}

TEST(RealCatalogue, TheFastModelInstallsFromItsRealAddressWithItsDigestChecked) {
  const ModelCatalogue catalogue;
  auto spec = catalogue.spec("fast");
  ASSERT_TRUE(spec) << spec.error();
  const int status = status_of(spec->url);
  if (status != 200 && status != 206) {
    GTEST_SKIP() << "the model host does not serve " << spec->url << " here (HTTP " << status
                 << "); the download is tested against a loopback server in ModelInstall.*";
  }
  testing::TestApp t;
  auto installed = download_model_blocking(t.app, catalogue.entries(), "fast", t.state().model_download_cancelled);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->source, "app-data");
  EXPECT_EQ(installed->size_bytes, spec->expected_size);
  auto events = testing::progress_of(*t.events, "fast");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().phase, "downloading");
  EXPECT_EQ(events[events.size() - 2], (testing::Progress{"validating", spec->expected_size, spec->expected_size}));
  EXPECT_EQ(events.back().phase, "complete");
}

}  // namespace
}  // namespace dorvel
