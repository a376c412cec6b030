#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "models/model_install.hpp"
#include "tests/model_install/install_fixture.hpp"
#include "tests/model_install/loopback_file_server.hpp"

namespace dorvel {
namespace {

using testing::Progress;
using Clock = std::chrono::steady_clock;

class ModelInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // curl must reach the loopback server directly, whatever proxy the
    // machine is configured with.
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
  }

  // Serves `file` at /ggml-test.bin; the entry carries its true digest and size.
  testing::TestModel serve(testing::ServedFile file) {
    // The digest and size are read from file.body here, because the next statement moves the file
    // into the server.
    testing::TestModel model{server.url("/ggml-test.bin"), testing::sha256sum_of(file.body), file.body.size()};
    server.serve("/ggml-test.bin", std::move(file));
    return model;
  }

  // The catalogue holds just this one entry, so a key other than the model's own is unknown. The
  // array is local, which is enough because the call blocks until the installation has ended.
  std::expected<ModelStatus, std::string> install(const testing::TestModel& model, std::string key = "test") {
    const ModelSpec catalogue[] = {model.spec()};
    return download_model_blocking(t.app, catalogue, key, t.state().model_download_cancelled);
  }

  std::vector<Progress> progress() const { return testing::progress_of(*t.events, "test"); }
  std::filesystem::path installed() const { return t.data_dir() / "models" / "ggml-test.bin"; }
  std::filesystem::path partial() const { return t.data_dir() / "models" / "ggml-test.download"; }
  std::filesystem::path development() const {
    return t.checkout() / "external" / "whisper.cpp" / "models" / "ggml-test.bin";
  }

  // Members are destroyed in reverse order: the server stops and joins its threads before the app
  // goes away.
  testing::TestApp t;
  testing::LoopbackFileServer server;
};

TEST_F(ModelInstall, DownloadsSlowFileWithGrowingProgressThenVerifiesAndMovesIntoPlace) {
  const std::string body = testing::model_bytes(192 * 1024);
  // 192 KiB in pieces of 8 KiB makes 24 pieces, and 24 pauses of 50 ms stretch the transfer to
  // about 1.2 s.
  auto model = serve({body, 8 * 1024, std::chrono::milliseconds(50)});
  // A left-over partial file and a cancellation aimed at an earlier
  // installation must not disturb this one.
  testing::write_file(partial(), "stale bytes of an interrupted download");
  t.state().model_download_cancelled = true;

  auto started = Clock::now();
  auto status = install(model);
  auto elapsed = Clock::now() - started;
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->source, "app-data");
  EXPECT_EQ(status->path, installed().string());
  EXPECT_EQ(status->size_bytes, body.size());
  EXPECT_EQ(testing::read_file(installed()), body);
  EXPECT_FALSE(std::filesystem::exists(partial()));

  const std::uint64_t n = body.size();
  auto events = progress();
  // Also guards the lookups below, which count back from the end of the list.
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(t.events->events().front().payload.dump(),
            fmt::format(R"({{"key":"test","phase":"downloading","downloadedBytes":0,"totalBytes":{}}})", n));
  EXPECT_EQ(events[events.size() - 3], (Progress{"downloading", n, n}));
  EXPECT_EQ(events[events.size() - 2], (Progress{"validating", n, n}));
  EXPECT_EQ(events.back(), (Progress{"complete", n, n}));

  // Cuts off "validating" and "complete". The last element kept is the closing "downloading"
  // report of n out of n.
  std::vector<Progress> downloading(events.begin(), events.end() - 2);
  EXPECT_TRUE(std::ranges::all_of(downloading, [&](const Progress& p) { return p.phase == "downloading" && p.total == n; }));
  EXPECT_TRUE(std::ranges::is_sorted(downloading, {}, &Progress::downloaded));
  // The transfer takes over a second, so some polls see it half done...
  EXPECT_TRUE(std::ranges::any_of(downloading, [&](const Progress& p) { return p.downloaded > 0 && p.downloaded < n; }));
  // ...and polls are paced, not a busy loop.
  auto polls_allowed = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 300 + 3;
  // A run of 1200 ms allows 1200 / 300 + 3 = 7 "downloading" events, the opening and closing ones
  // included.
  EXPECT_LE(static_cast<long>(downloading.size()), polls_allowed);
}

TEST_F(ModelInstall, HttpErrorFailsWithCurlsMessageAndAnErrorEvent) {
  // This path was not handed to serve(), so the server answers 404. The size of 1000 comes from
  // the entry alone and must show up as the total in the events.
  testing::TestModel model{server.url("/missing.bin"), std::string(64, '0'), 1000};
  auto status = install(model);
  ASSERT_FALSE(status);
  // 22 is curl's exit code for an HTTP error status. The rest of the line is curl's own wording,
  // so the test looks for the status code in it and does not compare the whole text.
  EXPECT_TRUE(status.error().starts_with("Model download failed for Test Model.\ncurl: (22) ")) << status.error();
  EXPECT_NE(status.error().find("404"), std::string::npos) << status.error();
  auto events = progress();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Progress{"downloading", 0, 1000}));
  EXPECT_EQ(events.back().phase, "error");
  EXPECT_EQ(events.back().total, 1000u);
  EXPECT_FALSE(std::filesystem::exists(partial()));
  EXPECT_FALSE(std::filesystem::exists(installed()));
}

TEST_F(ModelInstall, WrongContentIsDeletedAndTheErrorNamesBothDigests) {
  const std::string body = testing::model_bytes(70000);
  auto model = serve({body});
  const std::string actual = model.sha256;
  model.sha256 = testing::sha256sum_of("the published file");

  auto status = install(model);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Checksum validation failed for Test Model. Expected " + model.sha256 + ", got " + actual + ".");
  // The panel must hear that the installation ended, not stay at "validating".
  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], (Progress{"validating", body.size(), body.size()}));
  EXPECT_EQ(events.back(), (Progress{"error", body.size(), body.size()}));
  EXPECT_FALSE(std::filesystem::exists(partial()));
  EXPECT_FALSE(std::filesystem::exists(installed()));
}

TEST_F(ModelInstall, StalledServerEndsWithAClearErrorAndLeavesNothing) {
  // 16 KiB arrive, then the connection stays open with nothing more.
  const std::string body = testing::model_bytes(64 * 1024);
  auto model = serve({.body = body, .stall_after = 16 * 1024});

  std::expected<ModelStatus, std::string> status = std::unexpected(std::string("not finished"));
  std::atomic<bool> finished{false};
  std::thread installer([&] {
    const ModelSpec catalogue[] = {model.spec()};
    status = download_model_blocking(t.app, catalogue, "test", t.state().model_download_cancelled,
                                     {.stall_limit = std::chrono::seconds(1), .retries = 0});
    finished = true;
  });
  // One attempt under a one-second limit (about 7 s, as curl averages the
  // speed over the last few seconds) ends well within this; a download that
  // never gives up is stopped here so that the test fails instead of hanging.
  bool ended = testing::eventually([&] { return finished.load(); }, std::chrono::seconds(60));
  if (!ended) t.state().model_download_cancelled = true;
  installer.join();
  ASSERT_TRUE(ended) << "the stalled download was still running";

  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Model download failed for Test Model.\nThe download stalled: nothing arrived for 1 s.");
  EXPECT_EQ(server.requests_for("/ggml-test.bin"), 1u);
  auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().phase, "error");
  EXPECT_EQ(events.back().total, body.size());
  EXPECT_FALSE(std::filesystem::exists(partial()));
  EXPECT_FALSE(std::filesystem::exists(installed()));
}

TEST_F(ModelInstall, BodyLongerThanTheCatalogueSaysIsCutThere) {
  // The catalogue expects 64 KiB; the server sends 1 MiB.
  const std::uint64_t expected = 64 * 1024;
  const std::string body = testing::model_bytes(1024 * 1024);
  struct Case {
    const char* name;
    testing::ServedFile file;
  };
  const Case cases[] = {
      // curl refuses before the body starts.
      {"announced", {.body = body}},
      // Only the size on disk tells: at once, or while it still arrives
      // (2 s at 8 KiB per 16 ms).
      {"unannounced, at once", {.body = body, .announce_length = false}},
      {"unannounced, trickling",
       {.body = body, .chunk_bytes = 8 * 1024, .chunk_pause = std::chrono::milliseconds(16), .announce_length = false}},
  };
  for (const auto& c : cases) {
    const std::string path = fmt::format("/{}.bin", static_cast<const void*>(&c));
    server.serve(path, c.file);
    testing::TestModel model{server.url(path), testing::sha256sum_of(body.substr(0, expected)), expected};
    const std::size_t before = t.events->events().size();
    auto status = install(model);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), "Model download failed for Test Model.\nThe file is larger than the catalogue's 65536 bytes.")
        << c.name;
    auto all = progress();
    std::vector<Progress> events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_TRUE(std::ranges::all_of(events, [&](const Progress& p) { return p.downloaded <= expected && p.total == expected; }))
        << c.name;
    EXPECT_EQ(events.back().phase, "error") << c.name;
    EXPECT_FALSE(std::filesystem::exists(partial())) << c.name;
    EXPECT_FALSE(std::filesystem::exists(installed())) << c.name;
  }
  // The trickling body was stopped, not read to its end.
  EXPECT_LT(server.bytes_sent(fmt::format("/{}.bin", static_cast<const void*>(&cases[2]))), body.size());
}

TEST_F(ModelInstall, OnlyHttpsIsFollowedAndOnlyALoopbackEntryMayStartWithHttp) {
  const std::string body = testing::model_bytes(4096);
  server.serve("/ggml-test.bin", {body});
  // A loopback entry that sends the client on to plain HTTP, even on this
  // same machine, is not followed.
  server.serve("/moved.bin", {.redirect_to = server.url("/ggml-test.bin")});
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {server.url("/moved.bin"), "Protocol \"http\" not supported or disabled in libcurl"},
      // Never contacted: plain HTTP off this machine is refused before any
      // connection (192.0.2.1 is an address no network routes).
      {"http://192.0.2.1/ggml-test.bin", "Protocol \"http\" not supported or disabled in libcurl"},
  };
  for (const auto& c : cases) {
    testing::TestModel model{c.url, testing::sha256sum_of(body), body.size()};
    auto status = install(model);
    ASSERT_FALSE(status) << c.url;
    EXPECT_TRUE(status.error().starts_with("Model download failed for Test Model.\ncurl: (1) ")) << status.error();
    EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
    EXPECT_EQ(progress().back().phase, "error");
    EXPECT_FALSE(std::filesystem::exists(partial())) << c.url;
    EXPECT_FALSE(std::filesystem::exists(installed())) << c.url;
  }
  EXPECT_EQ(server.requests_for("/ggml-test.bin"), 0u);
}

TEST_F(ModelInstall, TheUsersCurlConfigurationIsIgnored) {
  // A ~/.curlrc that sends every connection to a closed port: read, it
  // would fail the download.
  testing::TempDir home;
  testing::write_file(home / ".curlrc", "connect-to = \"::127.0.0.1:9\"\n");
  std::filesystem::create_directories(home / "config");
  testing::write_file(home / "config" / ".curlrc", "connect-to = \"::127.0.0.1:9\"\n");
  struct Environment {
    std::string name;
    std::optional<std::string> saved;
  };
  std::vector<Environment> saved;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "CURL_HOME"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("CURL_HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

  const std::string body = testing::model_bytes(4096);
  auto model = serve({body});
  auto status = install(model);
  for (const auto& e : saved) {
    if (e.saved) ::setenv(e.name.c_str(), e.saved->c_str(), 1);
    else ::unsetenv(e.name.c_str());
  }
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(testing::read_file(installed()), body);
}

TEST_F(ModelInstall, LeftOverPartialFilesOfTheCatalogueAreRemovedAtStartAndNothingElse) {
  const auto models = t.data_dir() / "models";
  const ModelSpec catalogue[] = {
      {"a", "A", "ggml-a.bin", "", "https://example.test/a", 1},
      {"b", "B", "ggml-b.bin", "", "https://example.test/b", 1},
      {"c", "C", "ggml-c.bin", "", "https://example.test/c", 1},
  };
  testing::write_file(models / "ggml-a.download", "half a model");
  testing::write_file(models / "ggml-b.bin", "an installed model");
  std::filesystem::create_directories(models / "ggml-c.download");
  // Not ours: another model's name, another suffix, another folder, and a link.
  const std::vector<std::filesystem::path> kept = {
      models / "ggml-b.bin", models / "ggml-other.download", models / "ggml-a.download.keep",
      models / "notes.txt", t.data_dir() / "ggml-a.download"};
  for (const auto& path : kept) {
    if (!std::filesystem::exists(path)) testing::write_file(path, "kept");
  }
  std::filesystem::create_symlink(models / "notes.txt", models / "ggml-b.download");

  remove_partial_model_downloads(t.app, catalogue);
  EXPECT_FALSE(std::filesystem::exists(models / "ggml-a.download"));
  EXPECT_TRUE(std::filesystem::is_directory(models / "ggml-c.download"));
  EXPECT_TRUE(std::filesystem::is_symlink(models / "ggml-b.download"));
  for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST_F(ModelInstall, CancelDuringDownloadStopsWithinAPollAndLeavesNothing) {
  // 1 MiB at 4 KiB per 50 ms would take over 12 s to arrive.
  const std::string body = testing::model_bytes(1024 * 1024);
  auto model = serve({body, 4 * 1024, std::chrono::milliseconds(50)});

  // The installer thread writes status and finished, and this thread reads them after join(),
  // which orders the accesses without a lock.
  std::expected<ModelStatus, std::string> status = std::unexpected(std::string("not finished"));
  Clock::time_point finished;
  std::thread installer([&] {
    status = install(model);
    finished = Clock::now();
  });
  auto some_bytes_arrived = [&] {
    auto events = progress();
    return std::ranges::any_of(events, [](const Progress& p) { return p.downloaded > 0; });
  };
  // The flag must not go up before some bytes have arrived, or the later check that the cancelled
  // event reports more than 0 bytes would fail.
  for (auto deadline = Clock::now() + std::chrono::seconds(10); !some_bytes_arrived() && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(some_bytes_arrived());

  t.state().model_download_cancelled.store(true);
  auto cancelled_at = Clock::now();
  const std::size_t seen = t.events->events().size();
  installer.join();

  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "MODEL_DOWNLOAD_CANCELLED");
  // A poll already under way may report once more; the next one stops.
  auto events = progress();
  // With 4 events seen, the final count is 5 (just "cancelled") or 6 (one more "downloading"
  // before it).
  ASSERT_GE(events.size(), seen + 1);
  EXPECT_LE(events.size(), seen + 2);
  EXPECT_EQ(events.back().phase, "cancelled");
  EXPECT_GT(events.back().downloaded, 0u);
  EXPECT_LT(events.back().downloaded, body.size());
  EXPECT_EQ(events.back().total, body.size());
  // Functional bound, far below the transfer's own length: the cancellation
  // did not wait for the download to end.
  EXPECT_LT(finished - cancelled_at, std::chrono::seconds(2));
  EXPECT_FALSE(std::filesystem::exists(partial()));
  EXPECT_FALSE(std::filesystem::exists(installed()));
}

TEST_F(ModelInstall, DevelopmentCopyIsCopiedBlockByBlockNotDownloaded) {
  // Three 4 MiB blocks, the last one short. The entry's URL answers 404, so a
  // download instead of a copy would fail.
  const std::string body = testing::model_bytes(2 * 4 * 1024 * 1024 + 5);
  testing::write_file(development(), body);
  testing::TestModel model{server.url("/not-served.bin"), testing::sha256sum_of(body), 1};

  auto status = install(model);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->source, "app-data");
  EXPECT_EQ(testing::read_file(installed()), body);
  EXPECT_EQ(testing::read_file(development()), body);
  EXPECT_FALSE(std::filesystem::exists(partial()));
  const std::uint64_t n = body.size(), block = 4 * 1024 * 1024;
  EXPECT_EQ(progress(), (std::vector<Progress>{{"copying", 0, n},
                                               {"copying", block, n},
                                               {"copying", 2 * block, n},
                                               {"copying", n, n},
                                               {"validating", n, n},
                                               {"complete", 1, 1}}));
  // Which models are installed shows which languages the user speaks: the
  // folders the install made are the user's alone.
  for (const auto& folder : {t.data_dir(), t.data_dir() / "models"}) {
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all)
        << folder;
  }
}

TEST_F(ModelInstall, AlreadyInstalledReturnsAtOnceWithoutEventsOrVerification) {
  // The content does not match the entry's digest, and a development copy is at hand, yet the file
  // in the data folder is accepted as it is. Its 7 bytes are the size reported.
  testing::write_file(installed(), "damaged");
  testing::write_file(development(), "the good development copy");
  t.state().model_download_cancelled = true;
  testing::TestModel model{server.url("/not-served.bin"), std::string(64, 'a'), 123};

  auto status = install(model);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->source, "app-data");
  EXPECT_EQ(status->size_bytes, 7u);
  EXPECT_EQ(testing::read_file(installed()), "damaged");
  EXPECT_TRUE(t.events->events().empty());
  // The flag is lowered even when there is nothing to install, so an old cancellation does not
  // linger.
  EXPECT_FALSE(t.state().model_download_cancelled.load());
}

TEST_F(ModelInstall, UnknownKeyFailsBeforeAnyEvent) {
  testing::TestModel model{server.url("/ggml-test.bin"), std::string(64, 'a'), 1};
  // Keys are case-sensitive, so "Test" does not find "test". The lookup comes before the models
  // folder is created, as the last check shows.
  EXPECT_EQ(install(model, "Test").error(), "Unsupported model key: Test");
  EXPECT_TRUE(t.events->events().empty());
  EXPECT_FALSE(std::filesystem::exists(t.data_dir() / "models"));
}

TEST_F(ModelInstall, ModelDirectoryThatCannotBeCreatedIsReported) {
  // A plain file where the models folder belongs.
  testing::write_file(t.data_dir() / "models", "");
  testing::TestModel model{server.url("/ggml-test.bin"), std::string(64, 'a'), 1};
  auto status = install(model);
  ASSERT_FALSE(status);
  // The system's own reason follows the colon, so the test compares the text up to there.
  EXPECT_TRUE(status.error().starts_with("Failed to create model directory " + (t.data_dir() / "models").string() + ": "))
      << status.error();
  // The folder is created before the first progress event, so this failure reaches the caller
  // through the return value alone.
  EXPECT_TRUE(t.events->events().empty());
}

}  // namespace
}  // namespace dorvel
