#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "core/dispatcher.hpp"
#include "storage/app_state_store.hpp"
#include "storage/replacements_file.hpp"
#include "storage/replacements_text.hpp"
#include "storage/user_words_commands.hpp"
#include "tests/support/test_support.hpp"

namespace dorvel {
namespace {

constexpr const char* kRecord = R"("preset":"cool","prompt":"p","history":[])";

void write_state(const testing::TestApp& t, const std::string& members) {
  testing::write_file(t.data_dir() / "app-state.json", std::string("{") + kRecord + "," + members + "}");
}

Json stored_file(const testing::TestApp& t) { return Json::parse(testing::read_file(t.data_dir() / "app-state.json")); }

TEST(UserWords, EntriesThatCannotBeUsedAreSetAsideWithTheirPlaceAndKept) {
  testing::TestApp t;
  const std::string long_word(101, 'x');
  write_state(t, R"("vocabulary":[" Dorvel ",7,"",")" + long_word + R"(","Оксана"],)"
                 R"("replacements":[{"spoken":"дорвел","written":"Dorvel"},{"spoken":" ","written":"x"},)"
                 R"({"spoken":"a","written":"b","exactCase":"yes"},"um => ",)"
                 R"({"spoken":"um","written":"","exactCase":true,"wholeWords":false}],)"
                 R"("appModes":[{"appId":"debian-xterm","appName":"XTerm","mode":"raw"},)"
                 R"({"appId":"org.gnome.Evolution","mode":"letter"},{"appId":"","mode":"raw"}],)"
                 R"("extra":{"kept":"no"})");
  auto words = load_user_words(t.app);
  ASSERT_TRUE(words) << words.error();
  EXPECT_EQ(words->vocabulary, (std::vector<std::string>{"Dorvel", "Оксана"}));
  EXPECT_EQ(words->replacements, (std::vector<ReplacementRule>{{"дорвел", "Dorvel", false, true},
                                                               {"um", "", true, false}}));
  EXPECT_EQ(words->app_modes, (std::vector<AppMode>{{"debian-xterm", "XTerm", "raw"}}));
  struct Aside {
    std::string list;
    std::size_t position;
    std::string code;
  };
  const Aside expected[] = {
      {"vocabulary", 2, "not-text"},      {"vocabulary", 3, "empty"},        {"vocabulary", 4, "too-long"},
      {"replacements", 2, "empty"},       {"replacements", 3, "not-entry"},  {"replacements", 4, "not-entry"},
      {"appModes", 2, "unknown-mode"},    {"appModes", 3, "empty"},
  };
  ASSERT_EQ(words->set_aside.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(words->set_aside[i].list, expected[i].list) << i;
    EXPECT_EQ(words->set_aside[i].position, expected[i].position) << i;
    EXPECT_EQ(words->set_aside[i].code, expected[i].code) << i << " " << words->set_aside[i].reason;
  }
  EXPECT_EQ(words->set_aside[0].entry, Json(7));
  EXPECT_EQ(words->set_aside[4].entry, Json::parse(R"({"spoken":"a","written":"b","exactCase":"yes"})"));

  // A settings save keeps the words, and what was set aside is written back
  // as it was: the next load reports it again.
  auto state = load_app_state(t.app);
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(save_app_state(t.app, *state));
  Json file = stored_file(t);
  EXPECT_EQ(file["vocabulary"], Json::parse(R"(["Dorvel","Оксана"])"));
  EXPECT_EQ(file["setAside"].size(), std::size(expected));
  EXPECT_EQ(file["setAside"][4]["entry"], words->set_aside[4].entry);
  EXPECT_FALSE(file.contains("extra"));
  auto again = load_user_words(t.app);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *words);
}

TEST(UserWords, EachListHoldsABoundedNumberOfEntriesAndTheRestIsKeptAside) {
  testing::TestApp t;
  Json vocabulary = Json::array();
  for (std::size_t i = 0; i < kMaxWordEntries + 2; ++i) vocabulary.push_back("word " + std::to_string(i));
  write_state(t, "\"vocabulary\":" + vocabulary.dump());
  auto words = load_user_words(t.app);
  ASSERT_TRUE(words) << words.error();
  EXPECT_EQ(words->vocabulary.size(), kMaxWordEntries);
  ASSERT_EQ(words->set_aside.size(), 2u);
  EXPECT_EQ(words->set_aside[1].position, kMaxWordEntries + 2);
  EXPECT_EQ(words->set_aside[1].code, "too-many");
  EXPECT_EQ(words->set_aside[1].entry, Json("word " + std::to_string(kMaxWordEntries + 1)));
}

TEST(UserWords, WordsAndSettingsAreSavedApartAndNeitherLosesTheOther) {
  testing::TestApp t;
  // Before there is any file, the words make one with the default record.
  auto saved = change_user_words(t.app, [](UserWords& words) {
    words.vocabulary = {"Kubernetes"};
    words.app_modes = {{"debian-xterm", "XTerm", "raw"}};
  });
  ASSERT_TRUE(saved) << saved.error();
  auto state = load_app_state(t.app);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, PersistedAppState{});

  state->preset = "balanced";
  ASSERT_TRUE(save_app_state(t.app, *state));
  auto words = load_user_words(t.app);
  ASSERT_TRUE(words);
  EXPECT_EQ(words->vocabulary, std::vector<std::string>{"Kubernetes"});

  ASSERT_TRUE(change_user_words(t.app, [](UserWords& words) { words.vocabulary.clear(); }));
  EXPECT_EQ(load_app_state(t.app)->preset, "balanced");
  Json file = stored_file(t);
  EXPECT_FALSE(file.contains("vocabulary")) << "an empty list is left out of the file";
  EXPECT_EQ(file["appModes"][0]["mode"], "raw");

  // A file whose record is broken still gives its words; the save that
  // replaces it keeps a copy first.
  write_state(t, R"("history":"broken","vocabulary":["Оксана"])");
  auto from_broken = load_user_words(t.app);
  ASSERT_TRUE(from_broken) << from_broken.error();
  EXPECT_EQ(from_broken->vocabulary, std::vector<std::string>{"Оксана"});
  ASSERT_TRUE(change_user_words(t.app, [](UserWords& words) { words.vocabulary.push_back("Тарас"); }));
  EXPECT_EQ(stored_file(t)["vocabulary"], Json::parse(R"(["Оксана","Тарас"])"));
  std::size_t backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(t.data_dir())) {
    backups += entry.path().filename().string().find(".unreadable-") != std::string::npos;
  }
  EXPECT_EQ(backups, 1u);
}

TEST(ReplacementsText, ReadsLinesWithOptionsAndEscapesAndNamesTheLinesItCannotUse) {
  const std::string text =
      "\xEF\xBB\xBF# my words\n"
      "дорвел => Dorvel\r\n"
      "\n"
      "um =>\n"
      "  gpt   =>   GPT-4 [exact case]\n"
      "фикс => фікс [inside words]\n"
      "Ok => ok [exact case, inside words]\n"
      "new paragraph => \\n\\n\n"
      "arrow =\\> sign => a => b\n"
      "no arrow here\n"
      " => nothing said\n"
      "literal => \\[exact case]\n";
  ParsedReplacements parsed = parse_replacements_text(text);
  const std::vector<ReplacementRule> expected = {
      {"дорвел", "Dorvel", false, true},
      {"um", "", false, true},
      {"gpt", "GPT-4", true, true},
      {"фикс", "фікс", false, false},
      {"Ok", "ok", true, false},
      {"new paragraph", "\n\n", false, true},
      {"arrow => sign", "a => b", false, true},
      {"literal", "[exact case]", false, true},
  };
  EXPECT_EQ(parsed.rules, expected);
  ASSERT_EQ(parsed.problems.size(), 2u);
  EXPECT_EQ(parsed.problems[0].line, 10u);
  EXPECT_EQ(parsed.problems[0].code, "no-arrow");
  EXPECT_EQ(parsed.problems[1].line, 11u);
  EXPECT_EQ(parsed.problems[1].code, "empty");

  // What is written out reads back as it was, whatever it holds.
  std::vector<ReplacementRule> awkward = expected;
  awkward.push_back({"tab", "\tindented [exact case]", false, true});
  awkward.push_back({"spaced", " around ", true, false});
  awkward.push_back({"back\\slash", "C:\\temp\\new", false, true});
  ParsedReplacements back = parse_replacements_text(format_replacements_text(awkward));
  EXPECT_EQ(back.rules, awkward);
  EXPECT_TRUE(back.problems.empty());
}

struct Commands {
  Commands() { register_user_words_commands(dispatcher); }
  CommandResult call(std::string_view name, const Json& args = Json::object()) {
    std::promise<CommandResult> reply;
    dispatcher.dispatch(t.app, name, args, [&](CommandResult result) { reply.set_value(std::move(result)); });
    return reply.get_future().get();
  }
  testing::TestApp t;
  Dispatcher dispatcher;
};

TEST(UserWordsCommands, SaveImportExportAndApplyGoThroughTheStoredLists) {
  Commands c;
  auto empty = c.call("load_user_words");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Json::parse(R"({"vocabulary":[],"replacements":[],"appModes":[],"setAside":[]})"));

  auto saved = c.call("save_user_words", Json::parse(R"({"replacements":[{"spoken":"дорвел","written":"Dorvel"},
                                                                          {"spoken":"","written":"x"}]})"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["replacements"].size(), 1u);
  ASSERT_EQ((*saved)["setAside"].size(), 1u);
  EXPECT_EQ((*saved)["setAside"][0]["position"], 2);

  auto imported = c.call("import_replacements", Json{{"text", "дорвел => Dorvel\nпр => PR\nbroken line\n"}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["added"], 1) << "the one already there is not added twice";
  EXPECT_EQ((*imported)["replacements"][1]["written"], "PR");
  EXPECT_EQ((*imported)["problems"], Json::parse(R"([{"line":3,"code":"no-arrow",
      "reason":"there is no \"=>\" between what is said and what is written"}])"));
  EXPECT_EQ((*imported)["setAside"].size(), 1u) << "what was set aside stays until the user lets it go";

  auto applied = c.call("apply_replacements", Json{{"text", "Дорвел відкрив пр."}});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["text"], "Dorvel відкрив PR.");

  auto exported = c.call("export_replacements");
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(parse_replacements_text((*exported)["text"].get<std::string>()).rules,
            (std::vector<ReplacementRule>{{"дорвел", "Dorvel", false, true}, {"пр", "PR", false, true}}));

  auto replaced = c.call("import_replacements", Json{{"text", "a => b\n"}, {"replace", true}});
  ASSERT_TRUE(replaced);
  EXPECT_EQ((*replaced)["replacements"].size(), 1u);
  auto cleared = c.call("save_user_words", Json{{"setAside", Json::array()}});
  ASSERT_TRUE(cleared);
  EXPECT_TRUE((*cleared)["setAside"].empty());
  EXPECT_EQ((*cleared)["replacements"].size(), 1u) << "a list not given stays";

  auto too_big = c.call("import_replacements", Json{{"text", std::string(kMaxReplacementsTextBytes + 1, 'a')}});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "Invalid argument `text` for command `import_replacements`: larger than 1024 KiB");
}

// An export never writes into a file that is there, nor through a link
// someone left at its name: it takes the next free name, private to the user.
TEST(ReplacementsFile, AnExportTakesANewPrivateFileBesideTheOnesThere) {
  testing::TestApp t;
  const auto folder = t.root.path() / "Downloads";
  std::filesystem::create_directories(folder);
  testing::write_file(folder / "dorvel-replacements.txt", "mine");
  const auto elsewhere = t.root.path() / "elsewhere.txt";
  testing::write_file(elsewhere, "not to be touched");
  std::filesystem::create_symlink(elsewhere, folder / "dorvel-replacements-2.txt");

  auto written = write_replacements_file(folder, "a => b\n");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, folder / "dorvel-replacements-3.txt");
  EXPECT_EQ(testing::read_file(*written), "a => b\n");
  struct stat info {};
  ASSERT_EQ(::stat(written->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(testing::read_file(folder / "dorvel-replacements.txt"), "mine");
  EXPECT_EQ(testing::read_file(elsewhere), "not to be touched");

  auto missing = write_replacements_file(t.root.path() / "no-such-folder", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to write " + (t.root.path() / "no-such-folder").string()))
      << missing.error();
}

}  // namespace
}  // namespace dorvel
