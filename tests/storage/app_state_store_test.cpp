#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "storage/app_state_store.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

// Permission bits only; the mask removes the file type that st_mode also carries. A failed stat is
// reported and gives 0, because info starts zeroed. EXPECT is used because ASSERT cannot return
// from a function with a result.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The text goes into the JSON without escaping, so it must hold no quotes, backslashes or control
// characters.
std::string history_item(int id, const std::string& text) {
  return "{\"id\":" + std::to_string(id) + ",\"text\":\"" + text +
         "\",\"createdAt\":1,\"presetLabel\":\"Quality\",\"durationMs\":2}";
}

TEST(AppStateStore, MissingFileGivesTheDefaultRecordAndWritesNothing) {
  testing::TestApp t;
  auto state = load_app_state(t.app);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, PersistedAppState{});
  // Counts bytes, not characters; a change to the default prompt's wording has to be matched here.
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
  EXPECT_FALSE(state->keep_clipboard);  // a file from before the option
  EXPECT_TRUE(state->show_live_words) << "a file from before the option shows the words";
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
  // The columns count from 1 and mark where the parser stood when it gave up. In the first case
  // the missing prompt is known only at the closing brace, column 30; a duplicate or a wrong type
  // is reported at the end of the offending value. The last case is not valid UTF-8, so it fails
  // as a read error, with no line or column.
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
  state.keep_clipboard = true;
  state.show_live_words = false;
  state.history = {{7, "  hello ", 8, "Max Accuracy", 9, "Kate", std::nullopt}, {8, " ", 1, "x", 1, {}, {}}};
  ASSERT_TRUE(save_app_state(t.app, state));
  EXPECT_EQ(testing::read_file(t.data_dir() / "app-state.json"),
            "{\n"
            "  \"preset\": \"maxAccuracy\",\n"
            "  \"dictationMode\": \"clean\",\n"
            "  \"language\": \"en\",\n"
            "  \"submitAfterPaste\": false,\n"
            "  \"keepClipboard\": true,\n"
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
            "  \"startAtLogin\": true,\n"
            "  \"showLiveWords\": false\n"
            "}");
  auto reloaded = load_app_state(t.app);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->history.size(), 1u);
  EXPECT_TRUE(reloaded->start_at_login);
  EXPECT_TRUE(reloaded->keep_clipboard);
  EXPECT_FALSE(reloaded->show_live_words);
  EXPECT_EQ(reloaded->install_id, std::nullopt);
}

TEST(AppStateStore, HistoryKeepsThePresetKeyOfAnEntryWhenItHasAKnownOne) {
  testing::TestApp t;
  testing::write_file(t.data_dir() / "app-state.json",
                      R"({"preset":"cool","prompt":"","history":[)"
                      R"({"id":1,"text":"a","createdAt":1,"presetLabel":"Якість","durationMs":1,"preset":"quality"},)"
                      R"({"id":2,"text":"b","createdAt":2,"presetLabel":"Turbo","durationMs":1,"preset":"turbo"},)"
                      R"({"id":3,"text":"c","createdAt":3,"presetLabel":"Cool","durationMs":1}]})");
  auto loaded = load_app_state(t.app);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->history.size(), 3u);
  EXPECT_EQ(loaded->history[0].preset, "quality");
  EXPECT_EQ(loaded->history[1].preset, std::nullopt);
  EXPECT_EQ(loaded->history[2].preset, std::nullopt);
  EXPECT_EQ(loaded->history[1].preset_label, "Turbo");
  ASSERT_TRUE(save_app_state(t.app, *loaded));
  auto saved = Json::parse(testing::read_file(t.data_dir() / "app-state.json"));
  EXPECT_EQ(saved["history"][0]["preset"], "quality");
  EXPECT_FALSE(saved["history"][1].contains("preset"));
  EXPECT_FALSE(saved["history"][2].contains("preset"));
}

TEST(AppStateStore, ABrokenFileSurvivesTheNextSaveAsABackup) {
  testing::TestApp t;
  auto path = t.data_dir() / "app-state.json";
  // Valid JSON, but without the prompt and most fields of its history item, so the load fails
  // while there is still text worth keeping.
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
  // Two entries: the state file and the one backup from before. A third would be a new backup or a
  // leftover temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.data_dir()), std::filesystem::directory_iterator{}), 2);
}


TEST(AppStateStore, SavingKeepsTheUsersModeAndLinkAndRespectsReadOnly) {
  testing::TestApp t;
  auto path = t.data_dir() / "app-state.json";
  PersistedAppState state;
  state.prompt = "first";
  ASSERT_TRUE(save_app_state(t.app, state));
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  state.prompt = "second";
  ASSERT_TRUE(save_app_state(t.app, state));
  EXPECT_EQ(mode_of(path), 0600u) << "the chmod 600 did not survive the save";
  EXPECT_EQ(load_app_state(t.app)->prompt, "second");

  // The user keeps the real file elsewhere behind a (relative) link.
  auto real = t.root.path() / "elsewhere" / "state.json";
  std::filesystem::create_directories(real.parent_path());
  // Moving the file keeps its mode, so the 0600 set earlier is still there to be checked on the
  // real file after the next save.
  std::filesystem::rename(path, real);
  // A relative link is resolved from the folder that holds it, not from the working directory, so
  // a save has to follow it the same way to reach the real file.
  std::filesystem::create_symlink("../elsewhere/state.json", path);
  state.prompt = "third";
  ASSERT_TRUE(save_app_state(t.app, state));
  EXPECT_TRUE(std::filesystem::is_symlink(path)) << "the link was replaced by a file";
  EXPECT_EQ(load_app_state(t.app)->prompt, "third");
  EXPECT_EQ(mode_of(real), 0600u);

  // Replacing a file by rename needs write permission on its folder, not on the file, so 0400
  // alone would not stop such a save. It has to be refused explicitly, and the third prompt must
  // still be there afterwards.
  ASSERT_EQ(::chmod(real.c_str(), 0400), 0);
  state.prompt = "fourth";
  EXPECT_EQ(save_app_state(t.app, state),
            std::unexpected("Failed to write app state to " + path.string() + ": " + real.string() + " is read-only"));
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  EXPECT_EQ(load_app_state(t.app)->prompt, "third");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(real.parent_path()), std::filesystem::directory_iterator{}), 1)
      << "a temporary file was left behind";
}

// The history holds the user's last transcripts: a new file and its folder
// are the user's alone, whatever the umask; what the user set on an
// existing file or folder stays.
TEST(AppStateStore, NewFilesAndFoldersArePrivateAndChosenModesStay) {
  struct Case {
    const char* what;
    mode_t umask;
  };
  for (const Case& c : {Case{"the usual umask", 022}, Case{"no umask", 0}}) {
    testing::TestApp t;
    const mode_t old_umask = ::umask(c.umask);
    auto saved = save_app_state(t.app, PersistedAppState{});
    ::umask(old_umask);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(mode_of(t.data_dir()), 0700u) << c.what;
    EXPECT_EQ(mode_of(t.data_dir() / "app-state.json"), 0600u) << c.what;
  }
  {
    // Every folder the save makes, not only the last.
    AppPaths paths;
    testing::TempDir root;
    paths.app_data_dir = root / "share" / "app.dorvel.Dorvel";
    AppHandle app(paths, nullptr);
    ASSERT_TRUE(save_app_state(app, PersistedAppState{}));
    EXPECT_EQ(mode_of(root / "share"), 0700u);
    EXPECT_EQ(mode_of(paths.app_data_dir), 0700u);
  }
  testing::TestApp t;
  std::filesystem::create_directories(t.data_dir());
  ASSERT_EQ(::chmod(t.data_dir().c_str(), 0750), 0);
  ASSERT_TRUE(save_app_state(t.app, PersistedAppState{}));
  ASSERT_EQ(::chmod((t.data_dir() / "app-state.json").c_str(), 0640), 0);
  ASSERT_TRUE(save_app_state(t.app, PersistedAppState{}));
  EXPECT_EQ(mode_of(t.data_dir()), 0750u);
  EXPECT_EQ(mode_of(t.data_dir() / "app-state.json"), 0640u);
}

// A save that fails after keeping its copy of an unreadable file (here its
// temporary file's name is taken) and is tried again keeps no second copy.
TEST(AppStateStore, AnUnreadableFileIsKeptOnceHoweverManySavesFail) {
  testing::TestApp t;
  auto path = t.data_dir() / "app-state.json";
  const std::string broken = R"({"preset":"cool","history":[{"id":1,"text":"precious"}]})";
  testing::write_file(path, broken);
  const auto in_the_way = t.data_dir() / ("app-state.json.tmp-" + std::to_string(::getpid()));
  std::filesystem::create_directory(in_the_way);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(save_app_state(t.app, PersistedAppState{})) << attempt;
  }
  auto backups = [&] {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(t.data_dir())) {
      if (entry.path().filename().string().starts_with("app-state.json.unreadable-")) found.push_back(entry.path());
    }
    return found;
  };
  ASSERT_EQ(backups().size(), 1u);
  std::filesystem::remove(in_the_way);
  ASSERT_TRUE(save_app_state(t.app, PersistedAppState{}));
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(testing::read_file(backups()[0]), broken);
}

// At a start, what saves of ended processes left beside the file goes:
// only this user's regular files of exactly those names.
TEST(AppStateStore, LeftoversOfEndedSavesGoAtTheStartAndNothingElse) {
  const std::string ended = std::to_string(testing::ended_pid());
  const std::string running = std::to_string(::getppid());
  struct Plant {
    std::string name;
    enum Kind { File, Folder, Link, Nobodys } kind;
    bool stays;
  };
  const Plant plants[] = {
      {"app-state.json.tmp-" + ended, Plant::File, false},
      {"app-state.json.tmp-" + running, Plant::File, true},
      {"app-state.json.tmp-" + std::to_string(::getpid()), Plant::File, true},
      {"app-state.json.tmp-" + ended + "x", Plant::File, true},
      {"app-state.json.tmp-", Plant::File, true},
      {"other.json.tmp-" + ended, Plant::File, true},
      {"app-state.json.tmp-1" + ended, Plant::Folder, true},
      {"app-state.json.tmp-2" + ended, Plant::Link, true},
      {"app-state.json.tmp-3" + ended, Plant::Nobodys, true},
      {"app-state.json.unreadable-x.bak", Plant::File, true},
  };
  for (bool linked : {false, true}) {
    testing::TestApp t;
    const auto path = t.data_dir() / "app-state.json";
    // Behind a link the saves wrote beside the file it names.
    const auto folder = linked ? t.root.path() / "elsewhere" : t.data_dir();
    const auto file = folder / (linked ? "state.json" : "app-state.json");
    auto named = [&](const std::string& name) {
      return folder / (file.filename().string() + name.substr(std::string("app-state.json").size()));
    };
    testing::write_file(file, "{}");
    std::filesystem::create_directories(t.data_dir());
    if (linked) std::filesystem::create_symlink(file, path);
    for (const auto& plant : plants) {
      const auto at = plant.name.starts_with("other") ? folder / plant.name : named(plant.name);
      if (plant.kind == Plant::Folder) std::filesystem::create_directory(at);
      if (plant.kind == Plant::Link) std::filesystem::create_symlink(file, at);
      if (plant.kind == Plant::File || plant.kind == Plant::Nobodys) testing::write_file(at, "{\"half");
      if (plant.kind == Plant::Nobodys && ::geteuid() == 0) {
        ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
      }
    }
    // The same unreadable version kept three times (links to one file), and
    // another one.
    testing::write_file(named("app-state.json.unreadable-200.bak"), "first");
    std::filesystem::create_hard_link(named("app-state.json.unreadable-200.bak"), named("app-state.json.unreadable-100.bak"));
    std::filesystem::create_hard_link(named("app-state.json.unreadable-200.bak"), named("app-state.json.unreadable-300.bak"));
    testing::write_file(named("app-state.json.unreadable-150.bak"), "second");

    remove_app_state_leftovers(t.app);
    for (const auto& plant : plants) {
      if (plant.kind == Plant::Nobodys && ::geteuid() != 0) continue;
      const auto at = plant.name.starts_with("other") ? folder / plant.name : named(plant.name);
      EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(at)), plant.stays) << plant.name << " linked=" << linked;
    }
    EXPECT_TRUE(std::filesystem::exists(named("app-state.json.unreadable-100.bak"))) << "the oldest name stays";
    EXPECT_FALSE(std::filesystem::exists(named("app-state.json.unreadable-200.bak")));
    EXPECT_FALSE(std::filesystem::exists(named("app-state.json.unreadable-300.bak")));
    EXPECT_EQ(testing::read_file(named("app-state.json.unreadable-150.bak")), "second");
    EXPECT_EQ(testing::read_file(file), "{}");
  }
}

TEST(AppStateStore, OnlyARegularFileOfBoundedSizeIsReadOrWritten) {
  testing::TestApp t;
  auto path = t.data_dir() / "app-state.json";
  auto fifo = t.root.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto huge = t.root.path() / "huge.json";
  testing::write_file(huge, "");
  // One byte over the limit, 16777217 in all. Resizing extends the file without the test having to
  // write that much data.
  std::filesystem::resize_file(huge, 16 * 1024 * 1024 + 1);
  struct Case {
    std::filesystem::path target;
    std::string load_error;
  };
  // Each once hung the load (a FIFO) or filled memory (/dev/zero).
  const Case cases[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},
      {huge, "larger than 16 MiB"},
  };
  // No save has run yet to create the folder, and the links below need it.
  std::filesystem::create_directories(t.data_dir());
  for (const auto& c : cases) {
    // Removes the link itself, never its target; in the first round there is nothing to remove,
    // which is not an error.
    std::filesystem::remove(path);
    std::filesystem::create_symlink(c.target, path);
    EXPECT_EQ(load_app_state(t.app), std::unexpected("Failed to read app state from " + path.string() + ": " + c.load_error));
  }
  // A load error names only the link's path, while a save error also names the target that the
  // link leads to.
  for (const auto& device : {std::filesystem::path("/dev/zero"), fifo}) {
    std::filesystem::remove(path);
    std::filesystem::create_symlink(device, path);
    EXPECT_EQ(save_app_state(t.app, PersistedAppState{}),
              std::unexpected("Failed to write app state to " + path.string() + ": " + device.string() + " is not a regular file"));
  }
}

TEST(AppStateStore, SaveReportsAFolderThatCannotBeCreated) {
  testing::TestApp t;
  // A plain file now stands in the data folder's path, so creating the folder fails with ENOTDIR,
  // which is 20 on Linux.
  testing::write_file(t.root.path() / "data", "a file where the folder should be");
  auto saved = save_app_state(t.app, PersistedAppState{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to create app state directory " + t.data_dir().string() + ": Not a directory (os error 20)");
}

// With no data folder there is no path to name, so the three operations give the same message,
// ending in the cause stored in the paths.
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
