#include <sys/stat.h>

#include <gtest/gtest.h>

#include "storage/app_state_store.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

std::string history_item(int id, const std::string& text) {
  return "{\"id\":" + std::to_string(id) + ",\"text\":\"" + text +
         "\",\"createdAt\":1,\"presetLabel\":\"Quality\",\"durationMs\":2}";
}

TEST(AppStateStore, MissingFileGivesTheDefaultRecordAndWritesNothing) {
  testing::TestApp t;
  auto state = load_app_state(t.app);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, PersistedAppState{});
  EXPECT_EQ(state->prompt.size(), 187u);
  EXPECT_FALSE(std::filesystem::exists(t.data_dir()));
}

TEST(AppStateStore, LoadingSanitisesEveryField) {
  testing::TestApp t;
  std::string history = "[" + history_item(1, "one") + "," + history_item(2, "   ");
  for (int i = 3; i <= 15; ++i) history += "," + history_item(i, "item " + std::to_string(i));
  history += "]";
  testing::write_file(t.data_dir() / "app-state.json",
                      R"({"preset":"turbo","dictationMode":"raw","language":" Uk\n","prompt":"p","history":)" +
                          history + R"(,"extra":{"nested":true}})");
  auto state = load_app_state(t.app);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->preset, "quality");
  EXPECT_EQ(state->dictation_mode, "clean");
  EXPECT_EQ(state->language, "uk");
  EXPECT_FALSE(state->start_at_login) << "a file from before the setting existed starts nothing at login";
  ASSERT_EQ(state->history.size(), 10u);
  EXPECT_EQ(state->history[0].id, 1u);
  EXPECT_EQ(state->history[1].id, 3u);
  EXPECT_EQ(state->history[9].id, 11u);

  for (const char* language : {"english", "", "ru"}) {
    PersistedAppState record;
    record.language = language;
    EXPECT_EQ(sanitize_persisted_state(record).language, std::nullopt) << language;
  }
}

TEST(AppStateStore, UnreadableFilesFailWithTheirCause) {
  testing::TestApp t;
  auto path = t.data_dir() / "app-state.json";
  std::string prefix_parse = "Failed to parse app state from " + path.string() + ": ";
  struct Case {
    std::string contents;
    std::string error;
  };
  const Case cases[] = {
      {R"({"preset":"cool","history":[]})", prefix_parse + "missing field `prompt` at line 1 column 30"},
      {"{\"preset\":\"cool\",\"preset\":\"quality\",\"prompt\":\"\",\"history\":[]}",
       prefix_parse + "duplicate field `preset` at line 1 column 35"},
      {R"({"preset":"cool","prompt":"","history":[{"id":1,"text":"a","createdAt":1,"presetLabel":"Q","durationMs":1.5}]})",
       prefix_parse + "invalid type: floating point `1.5`, expected u64 at line 1 column 107"},
      {R"({"preset":"cool","prompt":"","history":[{"id":1,"text":"a","createdAt":1,"presetLabel":"Q","durationMs":-1}]})",
       prefix_parse + "invalid value: integer `-1`, expected u64 at line 1 column 106"},
      {R"({"preset":"cool","prompt":"","history":[],"submitAfterPaste":"yes"})",
       prefix_parse + "invalid type: string \"yes\", expected a boolean at line 1 column 66"},
      {"{\"preset\":\"cool\"", prefix_parse + "EOF while parsing an object at line 1 column 16"},
      {"{\"preset\":\"\xff\"}", "Failed to read app state from " + path.string() + ": stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    testing::write_file(path, c.contents);
    auto state = load_app_state(t.app);
    ASSERT_FALSE(state) << c.contents;
    EXPECT_EQ(state.error(), c.error);
  }
}

TEST(AppStateStore, SaveWritesPrettyOrderedJsonAndCreatesTheFolder) {
  testing::TestApp t;
  PersistedAppState state;
  state.preset = "maxAccuracy";
  state.language = "EN";
  state.start_at_login = true;
  state.history = {{7, "  hello ", 8, "Max Accuracy", 9, "Kate", std::nullopt}, {8, " ", 1, "x", 1, {}, {}}};
  ASSERT_TRUE(save_app_state(t.app, state));
  EXPECT_EQ(testing::read_file(t.data_dir() / "app-state.json"),
            "{\n"
            "  \"preset\": \"maxAccuracy\",\n"
            "  \"dictationMode\": \"clean\",\n"
            "  \"language\": \"en\",\n"
            "  \"submitAfterPaste\": false,\n"
            "  \"prompt\": \"" + std::string(kDefaultPrompt) + "\",\n"
            "  \"history\": [\n"
            "    {\n"
            "      \"id\": 7,\n"
            "      \"text\": \"  hello \",\n"
            "      \"createdAt\": 8,\n"
            "      \"presetLabel\": \"Max Accuracy\",\n"
            "      \"durationMs\": 9,\n"
            "      \"targetApp\": \"Kate\",\n"
            "      \"targetBundleId\": null\n"
            "    }\n"
            "  ],\n"
            "  \"onboardingComplete\": false,\n"
            "  \"startAtLogin\": true\n"
            "}");
  auto reloaded = load_app_state(t.app);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->history.size(), 1u);
  EXPECT_TRUE(reloaded->start_at_login);
  EXPECT_EQ(reloaded->install_id, std::nullopt);
}

TEST(AppStateStore, ABrokenFileSurvivesTheNextSaveAsABackup) {
  testing::TestApp t;
  auto path = t.data_dir() / "app-state.json";
  const std::string broken = R"({"preset":"cool","history":[{"id":1,"text":"precious"}]})";
  testing::write_file(path, broken);
  ASSERT_FALSE(load_app_state(t.app));
  ASSERT_TRUE(save_app_state(t.app, PersistedAppState{}));
  ASSERT_TRUE(load_app_state(t.app));

  std::vector<std::filesystem::path> backups;
  for (const auto& entry : std::filesystem::directory_iterator(t.data_dir())) {
    if (entry.path().filename().string().starts_with("app-state.json.unreadable-")) backups.push_back(entry.path());
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(testing::read_file(backups[0]), broken);

  // A good file is replaced without a backup, and no temporary file is left.
  ASSERT_TRUE(save_app_state(t.app, PersistedAppState{}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.data_dir()), std::filesystem::directory_iterator{}), 2);
}

TEST(AppStateStore, SaveReportsAFolderThatCannotBeCreated) {
  testing::TestApp t;
  testing::write_file(t.root.path() / "data", "a file where the folder should be");
  auto saved = save_app_state(t.app, PersistedAppState{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to create app state directory " + t.data_dir().string() + ": Not a directory (os error 20)");
}

TEST(AppStateStore, AnUnresolvableDataFolderFailsEveryOperation) {
  AppPaths paths;
  paths.app_data_error = "no home";
  AppHandle app(paths, nullptr);
  EXPECT_EQ(load_app_state(app).error(), "Failed to resolve app data directory: no home");
  EXPECT_EQ(save_app_state(app, {}).error(), "Failed to resolve app data directory: no home");
  EXPECT_EQ(load_internal_config(app).error(), "Failed to resolve app data directory: no home");
}

}  // namespace
}  // namespace dorvel
