#include <gtest/gtest.h>

#include <future>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "models/model_removal.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

CommandResult call(const Dispatcher& dispatcher, const AppHandle& app, std::string_view name, const Json& args) {
  std::promise<CommandResult> done;
  auto result = done.get_future();
  dispatcher.dispatch(app, name, args, [&](CommandResult reply) { done.set_value(std::move(reply)); });
  return result.get();
}

TEST(ModelRemoval, FreesTheInstalledFileAndItsPartialDownloadAndAnswersWhatIsLeft) {
  testing::TestApp t;
  auto models = t.data_dir() / "models";
  testing::write_file(models / "ggml-small.bin", "installed");
  testing::write_file(models / "ggml-small.download", "half");
  testing::write_file(models / "ggml-medium-q5_0.bin", "another model");
  testing::write_file(models / "notes.txt", "the user's");
  auto dev = t.checkout() / "external" / "whisper.cpp" / "models" / "ggml-small.bin";
  testing::write_file(dev, "development copy");

  Dispatcher dispatcher = make_dispatcher(t.state(), t.platform, t.transcription);
  auto reply = call(dispatcher, t.app, "remove_model", {{"modelKey", "fast"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_FALSE(std::filesystem::exists(models / "ggml-small.bin"));
  EXPECT_FALSE(std::filesystem::exists(models / "ggml-small.download"));
  // Nothing else in the folder, and the development copy, is touched.
  EXPECT_TRUE(std::filesystem::exists(models / "ggml-medium-q5_0.bin"));
  EXPECT_TRUE(std::filesystem::exists(models / "notes.txt"));
  EXPECT_TRUE(std::filesystem::exists(dev));
  EXPECT_EQ((*reply)["source"], "dev-external");
  EXPECT_EQ((*reply)["key"], "fast");

  // Once gone, it is an error to remove it again; the development copy is never ours to remove.
  reply = call(dispatcher, t.app, "remove_model", {{"modelKey", "fast"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Whisper Small is not installed in " + models.string());
  EXPECT_TRUE(std::filesystem::exists(dev));
}

TEST(ModelRemoval, AnEngineHoldingTheRemovedFileLetsItGoAndOnlyThatOne) {
  testing::TestApp t;
  auto models = t.data_dir() / "models";
  testing::write_file(models / "ggml-small.bin", "installed");
  testing::write_file(models / "ggml-medium-q5_0.bin", "installed");
  Dispatcher dispatcher = make_dispatcher(t.state(), t.platform, t.transcription);
  auto load = [&](const char* file) {
    auto guard = t.state().engine.lock();
    (*guard)->emplace(nullptr, models / file, "en", true);
  };
  auto loaded = [&] { return (*t.state().engine.lock())->has_value(); };

  load("ggml-medium-q5_0.bin");
  ASSERT_TRUE(call(dispatcher, t.app, "remove_model", {{"modelKey", "fast"}}));
  EXPECT_TRUE(loaded());
  load("ggml-medium-q5_0.bin");
  ASSERT_TRUE(call(dispatcher, t.app, "remove_model", {{"modelKey", "medium"}}));
  EXPECT_FALSE(loaded());
}

TEST(ModelRemoval, RemovesALinkButNeverWhatItPointsTo) {
  testing::TestApp t;
  testing::TempDir elsewhere;
  testing::write_file(elsewhere / "kept.bin", "someone else's file");
  auto models = t.data_dir() / "models";
  std::filesystem::create_directories(models);
  std::filesystem::create_symlink(elsewhere / "kept.bin", models / "ggml-small.bin");
  auto status = remove_app_model(t.app, ModelCatalogue().spec("fast").value());
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->exists);
  EXPECT_FALSE(std::filesystem::is_symlink(models / "ggml-small.bin"));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "kept.bin"));
}

TEST(ModelRemoval, RefusesUnknownKeysFoldersAndMissingModels) {
  testing::TestApp t;
  Dispatcher dispatcher = make_dispatcher(t.state(), t.platform, t.transcription);
  auto models = t.data_dir() / "models";
  struct Case {
    const char* key;
    std::string error;
  };
  for (const auto& c : {
           Case{"quality", "Whisper Large v3 Turbo is not installed in " + models.string()},
           Case{"../quality", "Unsupported model key: ../quality"},
       }) {
    auto reply = call(dispatcher, t.app, "remove_model", {{"modelKey", c.key}});
    ASSERT_FALSE(reply) << c.key;
    EXPECT_EQ(reply.error(), c.error);
  }
  // A folder where the model's file should be is not a model.
  std::filesystem::create_directories(models / "ggml-large-v3-q5_0.bin");
  auto reply = call(dispatcher, t.app, "remove_model", {{"modelKey", "max"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Failed to remove " + (models / "ggml-large-v3-q5_0.bin").string() + ": not a model file");
  EXPECT_TRUE(std::filesystem::is_directory(models / "ggml-large-v3-q5_0.bin"));
}

}  // namespace
}  // namespace dorvel
