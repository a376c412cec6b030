#include "core/replacements.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "core/letters.hpp"
#include "core/text.hpp"

namespace dorvel {

namespace {

constexpr char32_t kSpace = U' ';
constexpr char32_t kApostrophe = U'\'';

// One character as matching sees it: a run of white space is one space,
// every apostrophe is ', and `folded` has the letters in small case.
struct Unit {
  char32_t exact;
  char32_t folded;
  char32_t original;
  bool space;
  std::size_t begin;
  std::size_t end;
};

std::vector<Unit> units_of(std::string_view text) {
  std::vector<Unit> units;
  for (const CodePoint& point : code_points(text)) {
    if (is_white_space(point.code)) {
      if (!units.empty() && units.back().space) {
        units.back().end = point.end;
      } else {
        units.push_back({kSpace, kSpace, kSpace, true, point.begin, point.end});
      }
      continue;
    }
    const char32_t key = is_apostrophe(point.code) ? kApostrophe : point.code;
    units.push_back({key, to_lower_letter(key), point.code, false, point.begin, point.end});
  }
  return units;
}

std::vector<char32_t> keys_of(const std::vector<Unit>& units, bool folded) {
  std::vector<char32_t> keys;
  keys.reserve(units.size());
  for (const Unit& unit : units) keys.push_back(folded ? unit.folded : unit.exact);
  return keys;
}

// A letter or digit itself, not an apostrophe or a space.
bool plain_word_character(const Unit& unit) {
  return !unit.space && !is_apostrophe(unit.original) && is_word_character(unit.original);
}

// Whether the character at `at` belongs to a word; an apostrophe does when it
// stands between two letters.
bool word_at(const std::vector<Unit>& units, std::ptrdiff_t at) {
  if (at < 0 || at >= static_cast<std::ptrdiff_t>(units.size())) return false;
  const Unit& unit = units[static_cast<std::size_t>(at)];
  if (unit.space) return false;
  if (is_apostrophe(unit.original)) {
    return at > 0 && at + 1 < static_cast<std::ptrdiff_t>(units.size()) &&
           plain_word_character(units[static_cast<std::size_t>(at - 1)]) &&
           plain_word_character(units[static_cast<std::size_t>(at + 1)]);
  }
  return is_word_character(unit.original);
}

bool is_capital(char32_t c) { return to_lower_letter(c) != c; }

// Written all in small letters, with at least one letter that has a capital.
bool all_small(std::string_view text) {
  bool cased = false;
  for (const CodePoint& point : code_points(text)) {
    if (is_capital(point.code)) return false;
    cased = cased || to_upper_letter(point.code) != point.code;
  }
  return cased;
}

// The text with its first character in capitals, when it has one.
std::string capitalized(std::string_view text) {
  auto points = code_points(text);
  if (points.empty() || to_upper_letter(points[0].code) == points[0].code) return std::string(text);
  std::string out;
  append_utf8(out, to_upper_letter(points[0].code));
  out.append(text.substr(points[0].end));
  return out;
}

// A rule made ready for matching.
struct Prepared {
  std::vector<char32_t> pattern;
  bool folded;
  bool whole_words;
  bool starts_with_word;
  bool ends_with_word;
  const std::string* written;
  // The written form as matching sees it, with its case and also with a
  // capital, and where the pattern stands inside it.
  std::vector<char32_t> written_keys;
  std::vector<char32_t> written_exact;
  std::vector<char32_t> written_capital;
  std::vector<std::size_t> pattern_in_written;
  bool capitalize;
};

std::vector<std::size_t> occurrences(const std::vector<char32_t>& haystack, const std::vector<char32_t>& needle) {
  std::vector<std::size_t> found;
  if (needle.empty() || needle.size() > haystack.size()) return found;
  std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  for (auto from = haystack.begin();;) {
    auto at = std::search(from, haystack.end(), searcher);
    if (at == haystack.end()) break;
    found.push_back(static_cast<std::size_t>(at - haystack.begin()));
    from = at + 1;
  }
  return found;
}

std::optional<Prepared> prepare(const ReplacementRule& rule) {
  auto spoken = units_of(trim(rule.spoken));
  if (spoken.empty()) return std::nullopt;
  Prepared out;
  out.folded = !rule.exact_case;
  out.pattern = keys_of(spoken, out.folded);
  out.whole_words = rule.whole_words;
  out.starts_with_word = plain_word_character(spoken.front());
  out.ends_with_word = plain_word_character(spoken.back());
  out.written = &rule.written;
  out.capitalize = !rule.exact_case && all_small(rule.written);
  if (!rule.written.empty()) {
    auto written = units_of(rule.written);
    out.written_keys = keys_of(written, out.folded);
    out.written_exact = keys_of(written, false);
    out.written_capital = keys_of(units_of(capitalized(rule.written)), false);
    out.pattern_in_written = occurrences(out.written_keys, out.pattern);
  }
  return out;
}

bool equal_at(const std::vector<char32_t>& keys, std::size_t from, const std::vector<char32_t>& part) {
  return from + part.size() <= keys.size() &&
         std::equal(part.begin(), part.end(), keys.begin() + static_cast<std::ptrdiff_t>(from));
}

struct Match {
  std::size_t start;
  std::size_t length;
  std::size_t rule;
};

// Whether the phrase at `start` opens the text or a clause: nothing but
// spaces before it back to the start or to a punctuation mark.
bool opens_clause(const std::vector<Unit>& units, std::size_t start) {
  for (std::size_t i = start; i > 0; --i) {
    const Unit& unit = units[i - 1];
    if (unit.space) continue;
    return std::u32string_view(U",.!?;:\u2026").find(unit.original) != std::u32string_view::npos;
  }
  return true;
}

void drop_trailing_space(std::string& out) {
  std::string_view kept = trim(out);
  out.resize(kept.empty() ? 0 : static_cast<std::size_t>(kept.data() - out.data()) + kept.size());
}

}  // namespace

std::string apply_replacements(std::string_view text, std::span<const ReplacementRule> rules) {
  if (rules.empty() || text.empty()) return std::string(text);
  const std::vector<Unit> units = units_of(text);
  const std::vector<char32_t> exact = keys_of(units, false);
  const std::vector<char32_t> folded = keys_of(units, true);

  std::vector<Prepared> prepared;
  std::vector<Match> candidates;
  for (std::size_t index = 0; index < rules.size(); ++index) {
    auto rule = prepare(rules[index]);
    if (!rule) continue;
    const std::size_t length = rule->pattern.size();
    const std::vector<char32_t>& keys = rule->folded ? folded : exact;
    auto bounded = [&](std::size_t start, std::size_t span) {
      const auto before = static_cast<std::ptrdiff_t>(start) - 1;
      const auto after = static_cast<std::ptrdiff_t>(start + span);
      return !rule->whole_words || !((rule->starts_with_word && word_at(units, before)) ||
                                     (rule->ends_with_word && word_at(units, after)));
    };
    for (std::size_t start : occurrences(keys, rule->pattern)) {
      Match match{start, length, prepared.size()};
      // Where the text around the match already reads as the written form
      // (in any case the rule accepts), that whole stretch is the match; in
      // exactly its case, there is nothing to do.
      bool done = false;
      for (std::size_t offset : rule->pattern_in_written) {
        if (offset > start || !equal_at(keys, start - offset, rule->written_keys)) continue;
        const std::size_t from = start - offset;
        if (equal_at(exact, from, rule->written_exact) || equal_at(exact, from, rule->written_capital)) {
          done = true;
        } else if (bounded(from, rule->written_keys.size())) {
          match = Match{from, rule->written_keys.size(), prepared.size()};
        }
        break;
      }
      if (done || !bounded(match.start, match.length)) continue;
      candidates.push_back(match);
    }
    prepared.push_back(std::move(*rule));
  }

  // The longest first; of equal ones the earlier, then the earlier rule.
  std::sort(candidates.begin(), candidates.end(), [](const Match& a, const Match& b) {
    if (a.length != b.length) return a.length > b.length;
    if (a.start != b.start) return a.start < b.start;
    return a.rule < b.rule;
  });
  std::vector<bool> taken(units.size(), false);
  std::vector<Match> chosen;
  for (const Match& match : candidates) {
    auto first = taken.begin() + static_cast<std::ptrdiff_t>(match.start);
    auto last = first + static_cast<std::ptrdiff_t>(match.length);
    if (std::find(first, last, true) != last) continue;
    std::fill(first, last, true);
    chosen.push_back(match);
  }
  std::sort(chosen.begin(), chosen.end(), [](const Match& a, const Match& b) { return a.start < b.start; });

  std::string out;
  out.reserve(text.size());
  std::size_t cursor = 0;
  // A removed phrase that began a sentence with a capital hands it on.
  bool capital_next = false;
  auto append = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (capital_next) {
      out += capitalized(piece);
      capital_next = false;
    } else {
      out += piece;
    }
  };
  for (const Match& match : chosen) {
    const Unit& first = units[match.start];
    if (first.begin < cursor) continue;  // taken with the comma of a removal before it
    append(text.substr(cursor, first.begin - cursor));
    const Prepared& rule = prepared[match.rule];
    std::size_t next = match.start + match.length;
    if (rule.written->empty()) {
      const bool opens = opens_clause(units, match.start);
      if (next < units.size() && units[next].original == U',' && opens) ++next;
      if (next < units.size() && units[next].space) {
        ++next;
      } else {
        drop_trailing_space(out);
      }
      capital_next = capital_next || (opens && is_capital(first.original));
      cursor = next < units.size() ? units[next].begin : text.size();
      continue;
    }
    append(rule.capitalize && is_capital(first.original) ? capitalized(*rule.written) : *rule.written);
    cursor = units[next - 1].end;
  }
  append(text.substr(cursor));
  return out;
}

}  // namespace dorvel
