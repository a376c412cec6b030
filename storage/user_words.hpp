#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "core/replacements.hpp"

namespace dorvel {

// The user's own words, stored in app-state.json beside the settings: the
// vocabulary that joins the prompt, the replacements applied to every
// transcript, and the dictation mode of each application dictated into.
//
// Each list holds at most kMaxWordEntries entries, each entry bounded in
// length. An entry that cannot be used (a wrong type, an empty or overlong
// text, a mode that does not exist, one past the list's bound) is never
// dropped: it goes to the set-aside list with where it stood and why, is
// written back with the file and reported until the user removes it.
inline constexpr std::size_t kMaxWordEntries = 4000;
inline constexpr std::size_t kMaxVocabularyCharacters = 100;
inline constexpr std::size_t kMaxSpokenCharacters = 200;
inline constexpr std::size_t kMaxWrittenCharacters = 2000;
inline constexpr std::size_t kMaxAppIdCharacters = 255;

// The dictation modes an application may be given (the interface formats
// the text for each).
inline constexpr std::array<std::string_view, 4> kDictationModes = {"raw", "clean", "bullets", "email"};

// The mode of one application, named as the paste target names it (its
// desktop-file id, or its window class or Wayland app id without a desktop
// entry).
struct AppMode {
  std::string app_id;
  // What Settings shows for it.
  std::string app_name;
  // "raw", "clean", "bullets" or "email".
  std::string mode;
  bool operator==(const AppMode&) const = default;
};

struct SetAsideEntry {
  // "vocabulary", "replacements", "appModes" or "setAside".
  std::string list;
  // 1-based place in that list; none when the list itself was unusable.
  std::optional<std::size_t> position;
  // For the interface to choose its words by: "not-text", "not-entry",
  // "empty", "too-long", "control-character", "unknown-mode", "too-many",
  // "not-list".
  std::string code;
  // The same in English, for the command line and the logs.
  std::string reason;
  // The entry as it was.
  Json entry;
  bool operator==(const SetAsideEntry&) const = default;
};

struct UserWords {
  std::vector<std::string> vocabulary;
  std::vector<ReplacementRule> replacements;
  std::vector<AppMode> app_modes;
  std::vector<SetAsideEntry> set_aside;
  bool operator==(const UserWords&) const = default;
};

// The keys the lists have in app-state.json and in the commands' arguments
// and replies.
inline constexpr const char* kVocabularyKey = "vocabulary";
inline constexpr const char* kReplacementsKey = "replacements";
inline constexpr const char* kAppModesKey = "appModes";
inline constexpr const char* kSetAsideKey = "setAside";

// Reads whichever of the four keys `object` has into `words`: a set-aside
// list replaces the one there, each other list replaces its own, and what
// cannot be used of them joins the set-aside list. Never fails; an
// `object` that is no object changes nothing.
void read_user_words(const JsonValue& object, UserWords& words);

// The four keys in this order, each only when its list holds anything.
void write_user_words(const UserWords& words, Json& out);
// All four keys, also the empty lists: what the commands answer.
Json user_words_json(const UserWords& words);

// The mode chosen for the application with this id, if any (the first entry
// for it wins).
std::optional<std::string> mode_for_app(const UserWords& words, std::string_view app_id);

// The same checks for one replacement from elsewhere (an imported file): the
// code and reason it would be set aside with, or nothing when it is usable.
struct EntryProblem {
  std::string code;
  std::string reason;
};
std::optional<EntryProblem> replacement_problem(const ReplacementRule& rule);

}  // namespace dorvel
