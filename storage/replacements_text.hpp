#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/replacements.hpp"

namespace dorvel {

// The replacements as a plain text file the user can keep, edit and share:
// one "spoken => written" a line. Blank lines and lines that begin with #
// are ignored. A line may end in [exact case], [inside words] or both
// ([exact case, inside words]) for those options. Both sides are trimmed;
// \n, \t, \s (a space), \\, \[ and \> stand for what they name, so any
// replacement can be written on one line and read back as it was.
inline constexpr std::size_t kMaxReplacementsTextBytes = 1024 * 1024;

struct ReplacementsTextProblem {
  std::size_t line;  // 1-based
  std::string code;  // "no-arrow", or a set-aside code of the entry's
  std::string reason;
};

struct ParsedReplacements {
  std::vector<ReplacementRule> rules;
  std::vector<std::size_t> lines;  // where each rule stood
  std::vector<ReplacementsTextProblem> problems;
};

ParsedReplacements parse_replacements_text(std::string_view text);
std::string format_replacements_text(std::span<const ReplacementRule> rules);

}  // namespace dorvel
