#include "storage/user_words.hpp"

#include <algorithm>
#include <array>
#include <expected>

#include <fmt/format.h>

#include "core/text.hpp"

namespace dorvel {

namespace {

const JsonValue* member(const JsonValue& object, std::string_view key) {
  if (object.kind != JsonValue::Kind::Object) return nullptr;
  for (const auto& m : object.members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::size_t characters(std::string_view text) { return code_points(text).size(); }

bool has_control(std::string_view text, bool line_breaks_allowed) {
  for (const CodePoint& point : code_points(text)) {
    if (line_breaks_allowed && (point.code == '\n' || point.code == '\t')) continue;
    if (is_unprintable(point.code)) return true;
  }
  return false;
}

std::optional<EntryProblem> text_problem(std::string_view what, std::string_view text, std::size_t limit,
                                         bool may_be_empty = false, bool line_breaks_allowed = false) {
  if (!may_be_empty && is_blank(text)) return EntryProblem{"empty", fmt::format("{} is empty", what)};
  if (characters(text) > limit) {
    return EntryProblem{"too-long", fmt::format("{} is longer than {} characters", what, limit)};
  }
  if (has_control(text, line_breaks_allowed)) {
    return EntryProblem{"control-character", fmt::format("{} holds a control character", what)};
  }
  return std::nullopt;
}

// One entry read, or why it cannot be used.
template <class T>
using Read = std::expected<T, EntryProblem>;

std::unexpected<EntryProblem> problem(std::string code, std::string reason) {
  return std::unexpected(EntryProblem{std::move(code), std::move(reason)});
}

// A text field of an entry; `fallback` when the entry may leave it out.
Read<std::string> text_field(const JsonValue& entry, std::string_view key,
                             std::optional<std::string_view> fallback = std::nullopt) {
  const JsonValue* value = member(entry, key);
  if (value == nullptr) {
    if (fallback) return std::string(*fallback);
    return problem("not-entry", fmt::format("it has no `{}`", key));
  }
  if (value->kind != JsonValue::Kind::String) return problem("not-entry", fmt::format("its `{}` is not a text", key));
  return value->text;
}

Read<bool> bool_field(const JsonValue& entry, std::string_view key, bool fallback) {
  const JsonValue* value = member(entry, key);
  if (value == nullptr || value->kind == JsonValue::Kind::Null) return fallback;
  if (value->kind != JsonValue::Kind::Bool) return problem("not-entry", fmt::format("its `{}` is not true or false", key));
  return value->boolean;
}

Read<std::string> read_vocabulary_entry(const JsonValue& entry) {
  if (entry.kind != JsonValue::Kind::String) return problem("not-text", "it is not a text");
  std::string word(trim(entry.text));
  if (auto bad = text_problem("the word", word, kMaxVocabularyCharacters)) return std::unexpected(*bad);
  return word;
}

Read<ReplacementRule> read_replacement_entry(const JsonValue& entry) {
  if (entry.kind != JsonValue::Kind::Object) return problem("not-entry", "it is not a replacement");
  ReplacementRule rule;
  auto spoken = text_field(entry, "spoken");
  if (!spoken) return std::unexpected(spoken.error());
  auto written = text_field(entry, "written");
  if (!written) return std::unexpected(written.error());
  auto exact_case = bool_field(entry, "exactCase", false);
  if (!exact_case) return std::unexpected(exact_case.error());
  auto whole_words = bool_field(entry, "wholeWords", true);
  if (!whole_words) return std::unexpected(whole_words.error());
  rule.spoken = std::string(trim(*spoken));
  rule.written = std::move(*written);
  rule.exact_case = *exact_case;
  rule.whole_words = *whole_words;
  if (auto bad = replacement_problem(rule)) return std::unexpected(*bad);
  return rule;
}

Read<AppMode> read_app_mode_entry(const JsonValue& entry) {
  if (entry.kind != JsonValue::Kind::Object) return problem("not-entry", "it is not an application's mode");
  auto id = text_field(entry, "appId");
  if (!id) return std::unexpected(id.error());
  auto name = text_field(entry, "appName", "");
  if (!name) return std::unexpected(name.error());
  auto mode = text_field(entry, "mode");
  if (!mode) return std::unexpected(mode.error());
  AppMode out{std::string(trim(*id)), std::string(trim(*name)), *mode};
  if (auto bad = text_problem("the application's id", out.app_id, kMaxAppIdCharacters)) return std::unexpected(*bad);
  if (auto bad = text_problem("the application's name", out.app_name, kMaxAppIdCharacters, true)) {
    return std::unexpected(*bad);
  }
  if (std::find(kDictationModes.begin(), kDictationModes.end(), out.mode) == kDictationModes.end()) {
    return problem("unknown-mode", fmt::format("there is no mode {:?}", printable_excerpt(out.mode)));
  }
  return out;
}

template <class T, class ReadEntry>
void read_list(const JsonValue* value, std::string_view list, std::vector<T>& into,
               std::vector<SetAsideEntry>& set_aside, ReadEntry read_entry) {
  if (value == nullptr) return;
  into.clear();
  if (value->kind != JsonValue::Kind::Array) {
    if (value->kind != JsonValue::Kind::Null) {
      set_aside.push_back({std::string(list), std::nullopt, "not-list", "it is not a list", json_from_value(*value)});
    }
    return;
  }
  for (std::size_t i = 0; i < value->items.size(); ++i) {
    const JsonValue& entry = value->items[i];
    auto set_aside_as = [&](std::string code, std::string reason) {
      set_aside.push_back({std::string(list), i + 1, std::move(code), std::move(reason), json_from_value(entry)});
    };
    if (into.size() == kMaxWordEntries) {
      set_aside_as("too-many", fmt::format("the list holds {} entries at most", kMaxWordEntries));
      continue;
    }
    auto read = read_entry(entry);
    if (read) {
      into.push_back(std::move(*read));
    } else {
      set_aside_as(read.error().code, read.error().reason);
    }
  }
}

// A set-aside list from a file or from the interface: its entries as they
// are, so far as they are entries at all.
std::vector<SetAsideEntry> read_set_aside(const JsonValue& value) {
  std::vector<SetAsideEntry> out;
  if (value.kind != JsonValue::Kind::Array) {
    if (value.kind != JsonValue::Kind::Null) out.push_back({kSetAsideKey, std::nullopt, "not-list", "it is not a list", json_from_value(value)});
    return out;
  }
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    const JsonValue& item = value.items[i];
    const JsonValue* list = member(item, "list");
    const JsonValue* entry = member(item, "entry");
    if (list == nullptr || list->kind != JsonValue::Kind::String || entry == nullptr) {
      out.push_back({kSetAsideKey, i + 1, "not-entry", "it is not an entry that was set aside", json_from_value(item)});
      continue;
    }
    SetAsideEntry kept{list->text, std::nullopt, "not-entry", "", json_from_value(*entry)};
    if (const JsonValue* position = member(item, "position"); position && position->kind == JsonValue::Kind::UInt) {
      kept.position = static_cast<std::size_t>(position->uint_value);
    }
    if (const JsonValue* code = member(item, "code"); code && code->kind == JsonValue::Kind::String) kept.code = code->text;
    if (const JsonValue* reason = member(item, "reason"); reason && reason->kind == JsonValue::Kind::String) {
      kept.reason = reason->text;
    }
    out.push_back(std::move(kept));
  }
  return out;
}

}  // namespace

std::optional<EntryProblem> replacement_problem(const ReplacementRule& rule) {
  if (auto bad = text_problem("the spoken phrase", rule.spoken, kMaxSpokenCharacters)) return bad;
  return text_problem("the written form", rule.written, kMaxWrittenCharacters, true, true);
}

void read_user_words(const JsonValue& object, UserWords& words) {
  if (object.kind != JsonValue::Kind::Object) return;
  if (const JsonValue* set_aside = member(object, kSetAsideKey)) words.set_aside = read_set_aside(*set_aside);
  read_list(member(object, kVocabularyKey), kVocabularyKey, words.vocabulary, words.set_aside, read_vocabulary_entry);
  read_list(member(object, kReplacementsKey), kReplacementsKey, words.replacements, words.set_aside,
            read_replacement_entry);
  read_list(member(object, kAppModesKey), kAppModesKey, words.app_modes, words.set_aside, read_app_mode_entry);
}

void write_user_words(const UserWords& words, Json& out) {
  // An empty list is left out: a file without words reads the same, and
  // one written before they existed is written as it was.
  if (!words.vocabulary.empty()) {
    out[kVocabularyKey] = Json::array();
    for (const auto& word : words.vocabulary) out[kVocabularyKey].push_back(word);
  }
  if (!words.replacements.empty()) {
    out[kReplacementsKey] = Json::array();
    for (const auto& rule : words.replacements) {
      out[kReplacementsKey].push_back(Json{{"spoken", rule.spoken},
                                           {"written", rule.written},
                                           {"exactCase", rule.exact_case},
                                           {"wholeWords", rule.whole_words}});
    }
  }
  if (!words.app_modes.empty()) {
    out[kAppModesKey] = Json::array();
    for (const auto& app : words.app_modes) {
      out[kAppModesKey].push_back(Json{{"appId", app.app_id}, {"appName", app.app_name}, {"mode", app.mode}});
    }
  }
  if (!words.set_aside.empty()) {
    out[kSetAsideKey] = Json::array();
    for (const auto& kept : words.set_aside) {
      out[kSetAsideKey].push_back(Json{{"list", kept.list},
                                       {"position", optional_json(kept.position)},
                                       {"code", kept.code},
                                       {"reason", kept.reason},
                                       {"entry", kept.entry}});
    }
  }
}

Json user_words_json(const UserWords& words) {
  Json out = Json::object();
  write_user_words(words, out);
  Json all = Json::object();
  for (const char* key : {kVocabularyKey, kReplacementsKey, kAppModesKey, kSetAsideKey}) {
    all[key] = out.contains(key) ? out[key] : Json::array();
  }
  return all;
}

std::optional<std::string> mode_for_app(const UserWords& words, std::string_view app_id) {
  for (const auto& app : words.app_modes) {
    if (app.app_id == app_id) return app.mode;
  }
  return std::nullopt;
}

}  // namespace dorvel
