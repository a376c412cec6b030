#include "storage/replacements_text.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "storage/user_words.hpp"

namespace dorvel {

namespace {

constexpr std::string_view kArrow = "=>";
constexpr std::string_view kHeader =
    "# Dorvel replacements: one \"spoken => written\" a line; [exact case] and [inside words] at the end of a line\n"
    "# set its options, and \\n, \\t, \\s, \\\\, \\[ and \\> stand for a line break, a tab, a space, \\, [ and >.\n";

struct Options {
  std::string_view marker;
  bool exact_case;
  bool whole_words;
};
// Longest first, so the combined marker is not read as one of its parts.
constexpr Options kOptions[] = {
    {"[exact case, inside words]", true, false},
    {"[exact case]", true, true},
    {"[inside words]", false, false},
};

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[i + 1]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 's': out += ' '; break;
      case '\\': out += '\\'; break;
      case '[': out += '['; break;
      case '>': out += '>'; break;
      default: out += text[i]; continue;  // not an escape: the backslash stays
    }
    ++i;
  }
  return out;
}

// Escapes what the reading would otherwise take for something else.
std::string escape(std::string_view text, bool spoken) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '[') {
      out += "\\[";
    } else if (c == '>' && spoken && i > 0 && text[i - 1] == '=') {
      out += "\\>";
    } else {
      out += c;
    }
  }
  // Spaces at either end would be trimmed away on reading.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  if (!out.empty() && out.back() == ' ') out.replace(out.size() - 1, 1, "\\s");
  return out;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

ParsedReplacements parse_replacements_text(std::string_view text) {
  ParsedReplacements parsed;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark some editors write
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    std::size_t arrow = line.find(kArrow);
    if (arrow == std::string_view::npos) {
      parsed.problems.push_back({number, "no-arrow", "there is no \"=>\" between what is said and what is written"});
      continue;
    }
    ReplacementRule rule;
    std::string_view written = trim(line.substr(arrow + kArrow.size()));
    for (const Options& options : kOptions) {
      if (written == options.marker || ends_with(written, fmt::format(" {}", options.marker))) {
        written = trim(written.substr(0, written.size() - options.marker.size()));
        rule.exact_case = options.exact_case;
        rule.whole_words = options.whole_words;
        break;
      }
    }
    rule.spoken = std::string(trim(unescape(trim(line.substr(0, arrow)))));
    rule.written = unescape(written);
    if (auto bad = replacement_problem(rule)) {
      parsed.problems.push_back({number, bad->code, bad->reason});
      continue;
    }
    parsed.rules.push_back(std::move(rule));
    parsed.lines.push_back(number);
  }
  return parsed;
}

std::string format_replacements_text(std::span<const ReplacementRule> rules) {
  std::string out(kHeader);
  for (const auto& rule : rules) {
    out += escape(rule.spoken, true);
    out += " =>";
    if (!rule.written.empty()) out += " " + escape(rule.written, false);
    if (rule.exact_case && !rule.whole_words) {
      out += " [exact case, inside words]";
    } else if (rule.exact_case) {
      out += " [exact case]";
    } else if (!rule.whole_words) {
      out += " [inside words]";
    }
    out += '\n';
  }
  return out;
}

}  // namespace dorvel
