#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "models/catalogue_override.hpp"
#include "models/model_files.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

// Has the form the loader demands, 64 lower-case hexadecimal digits. The tests parse and compare
// it but hash nothing against it.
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

// build/dorvel with the arguments, stopped if it runs past a few seconds: a
// start that waits on its catalogue must fail the test, not hang it.
testing::CommandRun run_bounded(const std::vector<std::string>& args, const std::filesystem::path& data_home) {
  SpawnOptions options;
  options.argv = {"/usr/bin/env", "XDG_DATA_HOME=" + data_home.string(), DORVEL_BINARY};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdout_mode = Stdio::Pipe;
  options.stderr_mode = Stdio::Pipe;
  auto output = ChildProcess::run(options, {.time_limit = std::chrono::seconds(20)});
  testing::CommandRun run;
  if (!output) {
    run.err = output.error();
    return run;
  }
  if (output->stopped_because) run.err = "stopped: " + *output->stopped_because + "\n";
  run.exit_code = output->status.signal != 0 ? 128 + output->status.signal : output->status.code;
  run.out = std::move(output->stdout_bytes);
  run.err += output->stderr_bytes;
  return run;
}

TEST(CatalogueOverrideCommandLine, WhatIsNotAPlainFileOfOursIsRefusedAtOnceByTheApplicationAndTheCommandLine) {
  testing::TempDir dir;
  const auto fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = dir / "folder.json";
  std::filesystem::create_directory(folder);
  const auto shared = dir / "shared.json";
  testing::write_file(shared, "{\"models\": []}");
  ::chmod(shared.c_str(), 0660);
  const auto link = dir / "link.json";
  testing::write_file(dir / "target.json", "{\"models\": []}");
  std::filesystem::create_symlink(dir / "target.json", link);
  struct Case {
    std::filesystem::path file;
    std::string why;
  };
  const Case cases[] = {
      {fifo, "not a regular file"},
      {folder, "not a regular file"},
      {shared, "other users may write the file"},
      {link, "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    const std::string option = "--model-catalogue=" + c.file.string();
    const std::string reason = "Failed to read the model catalogue " + c.file.string() + ": " + c.why + "\n";
    auto started = run_bounded({option}, dir.path());
    EXPECT_EQ(started.exit_code, 1) << c.file;
    EXPECT_EQ(started.err, "Dorvel could not start: " + reason);
    auto invoked = run_bounded({option, "invoke", "model_statuses"}, dir.path());
    EXPECT_EQ(invoked.exit_code, 1) << c.file;
    EXPECT_EQ(invoked.out, "");
    EXPECT_EQ(invoked.err, reason);
  }
}

TEST(CatalogueOverrideCommandLine, InvokeAndTranscribeTakeTheCatalogueAndNothingElseDoes) {
  testing::TempDir dir;
  const auto file = dir / "catalogue.json";
  testing::write_file(file, fmt::format(R"({{"models": [{{"key": "fast", "fileName": "ggml-mine.bin",
      "url": "http://127.0.0.1:9/ggml-mine.bin", "sha256": "{}", "size": 1234}}]}})",
                                        kDigest));
  ::chmod(file.c_str(), 0600);
  const std::string option = "--model-catalogue=" + file.string();

  auto statuses = run_bounded({option, "invoke", "model_statuses"}, dir.path());
  ASSERT_EQ(statuses.exit_code, 0) << statuses.err;
  auto fast = Json::parse(statuses.out).at(3);
  EXPECT_EQ(fast.at("key"), "fast");
  EXPECT_EQ(fast.at("fileName"), "ggml-mine.bin");
  EXPECT_EQ(fast.at("expectedSizeBytes"), 1234);
  // Without the option, the compiled-in entry.
  auto plain = run_bounded({"invoke", "model_statuses"}, dir.path());
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(Json::parse(plain.out).at(3).at("fileName"), "ggml-small.bin");

  // transcribe looks for the catalogue's file, which is not there.
  const std::string sample = std::string(DORVEL_SOURCE_DIR) + "/external/whisper.cpp/samples/jfk.wav";
  auto transcribed = run_bounded({option, "transcribe", sample, "--model", "fast"}, dir.path());
  EXPECT_EQ(transcribed.exit_code, 1);
  EXPECT_TRUE(transcribed.err.starts_with("Model file does not exist: ")) << transcribed.err;
  EXPECT_TRUE(transcribed.err.ends_with("/ggml-mine.bin\n")) << transcribed.err;

  for (const std::vector<std::string>& args : {std::vector<std::string>{option, "toggle"}, {option, "--version"}}) {
    auto refused = run_bounded(args, dir.path());
    EXPECT_EQ(refused.exit_code, 2) << args[1];
    EXPECT_TRUE(refused.err.starts_with("Usage: dorvel --model-catalogue=FILE invoke ")) << refused.err;
  }
}

TEST(CatalogueOverrideCommandLine, AStartWithABadCatalogueStopsWithItsReason) {
  testing::TempDir dir;
  auto file = dir / "catalogue.json";
  // Valid JSON, but without a "models" list. The start fails with the loader's message behind the
  // program's own prefix.
  testing::write_file(file, "{}");
  auto run = testing::run_dorvel({"--model-catalogue=" + file.string()}, {{"XDG_DATA_HOME", dir.path().string()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Dorvel could not start: Failed to read the model catalogue " + file.string() +
                         ": expected an object with a \"models\" list\n");
}

}  // namespace
}  // namespace dorvel
