#include "storage/user_words_commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "core/json_document.hpp"
#include "core/try.hpp"
#include "storage/app_state_store.hpp"
#include "storage/replacements_file.hpp"
#include "storage/replacements_text.hpp"

namespace dorvel {

namespace {

// A text argument no larger than a replacements file may be.
std::expected<std::string, std::string> bounded_text(const CommandArgs& args, std::string_view key) {
  DORVEL_TRY_LET(auto text, args.required_string(key));
  if (text.size() > kMaxReplacementsTextBytes) {
    return std::unexpected(args.error(key, fmt::format("larger than {} KiB", kMaxReplacementsTextBytes / 1024)));
  }
  return text;
}

Json problems_json(const std::vector<ReplacementsTextProblem>& problems) {
  Json out = Json::array();
  for (const auto& problem : problems) {
    out.push_back(Json{{"line", problem.line}, {"code", problem.code}, {"reason", problem.reason}});
  }
  return out;
}

}  // namespace

void register_user_words_commands(Dispatcher& dispatcher) {
  dispatcher.add("load_user_words", CommandMode::Sync, [](const AppHandle& app, const CommandArgs&) -> CommandResult {
    DORVEL_TRY_LET(auto words, load_user_words(app));
    return user_words_json(words);
  });
  // Each list given replaces the stored one; those left out stay.
  dispatcher.add("save_user_words", CommandMode::Sync, [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
    const JsonValue given = json_value_from(args.all());
    DORVEL_TRY_LET(auto words, change_user_words(app, [&](UserWords& words) { read_user_words(given, words); }));
    return user_words_json(words);
  });
  // The file's replacements join the stored ones (or, with `replace`, take
  // their place); one already there is not added twice. Lines that cannot
  // be used are reported, and the rest saved.
  dispatcher.add("import_replacements", CommandMode::Sync,
                 [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(auto text, bounded_text(args, "text"));
                   DORVEL_TRY_LET(bool replace, args.optional_bool("replace"));
                   ParsedReplacements parsed = parse_replacements_text(text);
                   std::size_t added = 0;
                   DORVEL_TRY_LET(auto words, change_user_words(app, [&](UserWords& words) {
                     if (replace) words.replacements.clear();
                     for (std::size_t i = 0; i < parsed.rules.size(); ++i) {
                       auto& rule = parsed.rules[i];
                       if (std::find(words.replacements.begin(), words.replacements.end(), rule) !=
                           words.replacements.end()) {
                         continue;
                       }
                       if (words.replacements.size() == kMaxWordEntries) {
                         parsed.problems.push_back({parsed.lines[i], "too-many",
                                                    fmt::format("the list holds {} entries at most", kMaxWordEntries)});
                         continue;
                       }
                       words.replacements.push_back(std::move(rule));
                       ++added;
                     }
                   }));
                   Json out = user_words_json(words);
                   out["added"] = added;
                   out["problems"] = problems_json(parsed.problems);
                   return out;
                 });
  // With `toFile`, also written to a new file in the download folder: the
  // pages cannot save files themselves.
  dispatcher.add("export_replacements", CommandMode::Sync,
                 [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(bool to_file, args.optional_bool("toFile"));
                   DORVEL_TRY_LET(auto words, load_user_words(app));
                   Json out{{"text", format_replacements_text(words.replacements)}};
                   if (to_file) {
                     DORVEL_TRY_LET(auto path, write_replacements_file(replacements_export_folder(), out["text"].get<std::string>()));
                     out["path"] = path.string();
                   }
                   return out;
                 });
  // What a dictation does to its transcript, for a text from elsewhere (a
  // transcript pasted again from the history).
  dispatcher.add("apply_replacements", CommandMode::Sync,
                 [](const AppHandle& app, const CommandArgs& args) -> CommandResult {
                   DORVEL_TRY_LET(auto text, bounded_text(args, "text"));
                   DORVEL_TRY_LET(auto words, load_user_words(app));
                   return Json{{"text", apply_replacements(text, words.replacements)}};
                 });
}

}  // namespace dorvel
