#pragma once

#include <span>
#include <string>
#include <string_view>

namespace dorvel {

// "When I say ... write ...": one of the user's replacements.
struct ReplacementRule {
  std::string spoken;
  // Empty: the phrase is taken out of the text.
  std::string written;
  // Match only the letters' case as `spoken` has it; otherwise any case.
  bool exact_case = false;
  // Match only where whole words begin and end; otherwise inside words too.
  bool whole_words = true;
  bool operator==(const ReplacementRule&) const = default;
};

// The text with the rules applied, in one pass over the text as it came (a
// replacement's result is never matched again), so the outcome never
// depends on anything but the text and the rules:
//
// - A phrase matches however its words are spaced and whichever of the
//   apostrophes ' ’ ʼ it is written with, in the text or in the rule.
// - A whole word begins and ends where the character beside it is no letter,
//   digit or underscore of any script; an apostrophe between two letters is
//   part of the word (п’ять, don't).
// - Where matches overlap, the longest wins; of equally long ones the
//   earlier in the text, then the earlier rule.
// - A match that already stands inside its rule's written form is left as it
//   is, so applying the rules to a text they have been applied to changes
//   nothing more ("GPT => GPT-4" leaves "GPT-4" alone).
// - Without exact case, a written form all in small letters takes the
//   capital of a match that begins with one (the start of a sentence); any
//   other written form is written as it is.
// - A phrase replaced by nothing goes with the space beside it, and with a
//   comma after it where it opened the text or a clause ("Um, so" => "so").
std::string apply_replacements(std::string_view text, std::span<const ReplacementRule> rules);

}  // namespace dorvel
