#include <algorithm>
#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "models/model_install.hpp"
#include "tests/model_install/install_fixture.hpp"

namespace dorvel {
namespace {

using testing::Progress;

TEST(CopyModelWithProgress, ReportsWhichFileFailedAndHowFarItGot) {
  testing::TestApp t;
  const auto source = t.root / "source.bin";
  testing::write_file(source, "0123456789");
  const auto missing = t.root / "missing.bin";
  const auto no_folder = t.root / "no-such-folder" / "out.bin";
  std::atomic<bool> not_cancelled{false};

  struct Case {
    std::filesystem::path from, to;
    std::string error;
  };
  // The cases fail at successive stages: inspecting the source, creating the target, reading the
  // source. A directory passes the first two, because Linux lets it be opened for reading, and
  // then the read itself fails with error 21.
  const Case cases[] = {
      {missing, t.root / "out.bin",
       "Failed to inspect model " + missing.string() + ": No such file or directory (os error 2)"},
      {source, no_folder, "Failed to create model " + no_folder.string() + ": No such file or directory (os error 2)"},
      {t.root.path(), t.root / "out.bin", "Failed to read model " + t.root.path().string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto copied = copy_model_with_progress(t.app, "test", c.from, c.to, not_cancelled);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), c.error);
  }
  // Only the case that got as far as reading announced a copy.
  EXPECT_EQ(testing::progress_of(*t.events, "test").size(), 1u);
}

TEST(CopyModelWithProgress, RaisedFlagStopsBeforeTheNextBlockAndDeletesTheCopy) {
  testing::TestApp t;
  const auto source = t.root / "source.bin";
  testing::write_file(source, testing::model_bytes(4096));
  // The flag is up before the call, yet the opening event at 0 still goes out. The check comes
  // before the first block, so "cancelled" also reports 0 of 4096 bytes.
  std::atomic<bool> cancelled{true};
  auto copied = copy_model_with_progress(t.app, "test", source, t.root / "out.bin", cancelled);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "MODEL_DOWNLOAD_CANCELLED");
  EXPECT_FALSE(std::filesystem::exists(t.root / "out.bin"));
  EXPECT_EQ(testing::progress_of(*t.events, "test"),
            (std::vector<Progress>{{"copying", 0, 4096}, {"cancelled", 0, 4096}}));
}

TEST(CopyModelWithProgress, FilesTheKernelCannotCopyDirectlyAreCopiedThroughReads) {
  // procfs files report no size and refuse an in-kernel copy.
  testing::TestApp t;
  std::atomic<bool> not_cancelled{false};
  const std::filesystem::path source = "/proc/version";
  ASSERT_TRUE(copy_model_with_progress(t.app, "test", source, t.root / "out.bin", not_cancelled));
  const std::string copied = testing::read_file(t.root / "out.bin");
  // A copy that trusted the reported size of 0 would write nothing and still succeed, and this
  // check catches that.
  EXPECT_FALSE(copied.empty());
  EXPECT_EQ(copied, testing::read_file(source));
}

TEST(EnsureModelDownloadNotCancelled, LateCancellationRemovesThePartialFileWithNullTotal) {
  testing::TestApp t;
  testing::TestModel model{"http://127.0.0.1:9/x", std::string(64, 'a'), 99};
  const auto partial = t.root / "ggml-test.download";
  testing::write_file(partial, "12345");

  std::atomic<bool> flag{false};
  EXPECT_TRUE(ensure_model_download_not_cancelled(t.app, model.spec(), partial, flag));
  EXPECT_TRUE(std::filesystem::exists(partial));
  EXPECT_TRUE(t.events->events().empty());

  flag = true;
  EXPECT_EQ(ensure_model_download_not_cancelled(t.app, model.spec(), partial, flag).error(), "MODEL_DOWNLOAD_CANCELLED");
  EXPECT_FALSE(std::filesystem::exists(partial));
  // The 5 is the partial file's length, so it has to be measured before the file is deleted. The
  // total is null although the entry gives 99.
  EXPECT_EQ(t.events->events().back().payload.dump(),
            R"({"key":"test","phase":"cancelled","downloadedBytes":5,"totalBytes":null})");
}

TEST(ValidateDownloadedModel, UnreadableFileKeepsItsOwnErrorAndStays) {
  testing::TempDir dir;
  const auto folder = dir / "ggml-test.download";
  // A folder under the partial file's name can be opened but not read, which gives a read failure
  // instead of a digest mismatch.
  std::filesystem::create_directory(folder);
  testing::TestModel model{"http://127.0.0.1:9/x", std::string(64, 'a'), 1};
  EXPECT_EQ(validate_downloaded_model(model.spec(), folder).error(),
            "Failed to read " + folder.string() + " for checksum: Is a directory (os error 21)");
  // After a mismatch an installation leaves no partial file, but a failed read says nothing about
  // the content, so the path stays.
  EXPECT_TRUE(std::filesystem::exists(folder));

  testing::write_file(dir / "good.bin", "published bytes");
  model.sha256 = testing::sha256sum_of("published bytes");
  EXPECT_TRUE(validate_downloaded_model(model.spec(), dir / "good.bin"));
  EXPECT_TRUE(std::filesystem::exists(dir / "good.bin"));
}

TEST(CurlDownloadArgv, IgnoresCurlrcAndKeepsToHttpsAndTheCataloguesSize) {
  struct Case {
    const char* url;
    const char* first_protocols;
  };
  // Plain HTTP may start a transfer only where a catalogue entry may name it,
  // on the loopback interface; redirects are HTTPS wherever they start.
  const Case cases[] = {
      {"https://huggingface.co/x/ggml-test.bin", "=https"},
      {"http://127.0.0.1:4567/ggml-test.bin", "=http,https"},
      {"http://localhost/ggml-test.bin", "=http,https"},
      {"http://127.0.0.1.example.test/ggml-test.bin", "=https"},
      {"http://huggingface.co/x/ggml-test.bin", "=https"},
  };
  for (const auto& c : cases) {
    testing::TestModel model{c.url, std::string(64, 'a'), 487601967};
    auto argv = curl_download_argv(model.spec(), "/m/ggml-test.download", {.stall_limit = std::chrono::seconds(7), .retries = 3});
    EXPECT_EQ(argv, (std::vector<std::string>{"curl", "-q", "--proto", c.first_protocols, "--proto-redir", "=https", "-L",
                                              "--max-redirs", "5", "--fail", "--silent", "--show-error",
                                              "--connect-timeout", "30", "--speed-limit", "1", "--speed-time", "7",
                                              "--max-filesize", "487601967", "--retry", "3", "-o",
                                              "/m/ggml-test.download", c.url}));
  }
}

TEST(CurlDownloadArgv, DefaultsGiveUpAStalledTransferAfterAMinuteAndTryTwiceMore) {
  testing::TestModel model{"https://huggingface.co/x/ggml-test.bin", std::string(64, 'a'), 1};
  auto argv = curl_download_argv(model.spec(), "/m/ggml-test.download");
  auto after = [&](std::string_view option) {
    auto it = std::ranges::find(argv, option);
    return it == argv.end() || it + 1 == argv.end() ? std::string() : *(it + 1);
  };
  EXPECT_EQ(after("--speed-time"), "60");
  EXPECT_EQ(after("--connect-timeout"), "30");
  EXPECT_EQ(after("--retry"), "2");
}

TEST(PartialModelPath, ReplacesTheExtensionInTheSameFolder) {
  EXPECT_EQ(partial_model_path("/data/models/ggml-small.bin"), "/data/models/ggml-small.download");
  EXPECT_EQ(partial_model_path("/data/models/ggml-large-v3-q5_0.bin"), "/data/models/ggml-large-v3-q5_0.download");
}

}  // namespace
}  // namespace dorvel
