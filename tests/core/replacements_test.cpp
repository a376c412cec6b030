#include <gtest/gtest.h>

#include <vector>

#include "core/replacements.hpp"

namespace dorvel {
namespace {

ReplacementRule rule(std::string spoken, std::string written, bool exact_case = false, bool whole_words = true) {
  return ReplacementRule{std::move(spoken), std::move(written), exact_case, whole_words};
}

TEST(Replacements, FollowTheirRulesInBothScripts) {
  struct Case {
    const char* what;
    std::vector<ReplacementRule> rules;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      // Word boundaries, in Latin and Cyrillic alike.
      {"a whole word", {rule("dorvel", "Dorvel")}, "I use dorvel daily", "I use Dorvel daily"},
      {"not inside a longer word", {rule("git", "Git")}, "digit gitlab git", "digit gitlab Git"},
      {"not inside a Cyrillic word", {rule("кіт", "Кіт")}, "кітель і кіт", "кітель і Кіт"},
      {"a hyphen ends a Cyrillic word", {rule("реакт", "React")}, "на реакт-хуках", "на React-хуках"},
      {"a letter of another script goes on with the word", {rule("pr", "PR")}, "цей pr і prом", "цей PR і prом"},
      {"a digit is part of a word", {rule("v3", "V3")}, "v3 v35", "V3 v35"},
      {"an underscore is part of a word", {rule("id", "ID")}, "user_id id", "user_id ID"},
      {"inside words when asked", {rule("фікс", "fix", false, false)}, "багфікс", "багfix"},
      // Punctuation beside a word.
      {"punctuation on either side",
       {rule("дорвел", "Dorvel")},
       "(дорвел), «дорвел»! дорвел… дорвел?",
       "(Dorvel), «Dorvel»! Dorvel… Dorvel?"},
      {"a quote is no part of the word", {rule("dorvel", "Dorvel")}, "'dorvel' said", "'Dorvel' said"},
      {"an apostrophe between letters is", {rule("ять", "5")}, "п’ять ять", "п’ять 5"},
      {"apostrophes are alike", {rule("пʼять", "5")}, "п'ять, п’ять і пʼять", "5, 5 і 5"},
      {"in English too", {rule("don't", "do not")}, "I don’t know", "I do not know"},
      {"a hyphen ends a word", {rule("e", "E")}, "e-mail", "E-mail"},
      // Multi-word phrases.
      {"spacing does not matter", {rule("pull request", "PR")}, "open a pull\n  request now", "open a PR now"},
      {"a phrase is whole words too", {rule("new york", "New York")}, "renew yorkshire", "renew yorkshire"},
      // Overlapping phrases: the longest wins.
      {"the longer of two at one place",
       {rule("new", "novel"), rule("new york", "New York")},
       "a new york trip",
       "a New York trip"},
      {"the longer of two that overlap",
       {rule("new york", "NY"), rule("york city hall", "the hall")},
       "new york city hall",
       "new the hall"},
      {"equal length: the earlier in the text",
       {rule("b c", "X"), rule("a b", "Y")},
       "a b c",
       "Y c"},
      {"equal place: the earlier rule", {rule("ok", "okay"), rule("ok", "OK!")}, "ok", "okay"},
      {"a result is not matched again", {rule("a", "b"), rule("b", "c")}, "a b", "b c"},
      // Case.
      {"any case by default", {rule("github", "GitHub")}, "GITHUB and Github", "GitHub and GitHub"},
      {"exact case only when asked", {rule("Rust", "Rust🦀", true)}, "rust and Rust", "rust and Rust🦀"},
      {"Cyrillic case folds", {rule("ґанок", "Ґанок")}, "ҐАНОК ґанок", "Ґанок Ґанок"},
      {"a small written form takes a sentence's capital",
       {rule("e mail", "email")},
       "E mail me. Or e mail her",
       "Email me. Or email her"},
      {"a written form with capitals stays as it is", {rule("айфон", "iPhone")}, "Айфон", "iPhone"},
      {"exact case keeps the written form", {rule("Ok", "ok", true)}, "Ok", "ok"},
      // Already written: applying twice changes nothing more.
      {"a match inside its written form stays", {rule("gpt", "GPT-4")}, "GPT-4 and gpt", "GPT-4 and GPT-4"},
      {"the words of its written form around it are taken in",
       {rule("york", "New York")},
       "new york, York",
       "New York, New York"},
      // An empty written form takes the phrase out.
      {"with the space after it", {rule("um", "")}, "so um I think", "so I think"},
      {"with the space before it at the end", {rule("um", "")}, "I think um.", "I think."},
      {"with its comma where it opens the text", {rule("um", "")}, "Um, so I think", "So I think"},
      {"with its comma after another comma", {rule("um", "")}, "so, um, I", "so, I"},
      {"keeping a comma that belongs to the clause", {rule("um", "")}, "I said um, and", "I said, and"},
      {"one after another", {rule("um", ""), rule("uh", "")}, "um uh hello uh", "hello"},
      {"a multi-word filler", {rule("ну типу", "")}, "ну типу зробимо", "зробимо"},
      // Nothing to do.
      {"no rules", {}, "unchanged", "unchanged"},
      {"a rule of nothing but spaces matches nothing", {rule("  ", "x")}, "a  b", "a  b"},
      {"text with broken bytes", {rule("ok", "OK")}, "ok \xff ok", "OK \xff OK"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_replacements(c.text, c.rules), c.expected) << c.what;
  }
}

TEST(Replacements, ApplyingThemTwiceChangesNothingMore) {
  const std::vector<ReplacementRule> rules = {rule("gpt", "GPT-4"), rule("york", "New York"),
                                              rule("дорвел", "Dorvel"), rule("um", ""),
                                              rule("e mail", "email")};
  for (std::string text : {"gpt on york with um дорвел", "Um, e mail the new york team", "GPT-4, New York"}) {
    const std::string once = apply_replacements(text, rules);
    EXPECT_EQ(apply_replacements(once, rules), once) << text;
  }
}

}  // namespace
}  // namespace dorvel
