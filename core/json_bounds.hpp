#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace dorvel {

// How deeply arrays and objects from outside may nest. Far more than any
// record of the application needs, and little enough that the recursive
// walks over a value (copies, comparisons, dumps) stay well inside a
// thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Walks `text` only as far as telling strings from the rest goes, which is
// all that is needed to find structure in a text the parser refuses: calls
// on_string(contents) for each string (between its quotes, escapes as they
// are) and on_char(index, c) for every character outside strings, until
// on_char returns false.
template <class OnChar, class OnString>
void scan_json_text(std::string_view text, OnChar&& on_char, OnString&& on_string) {
  bool in_string = false;
  bool escaped = false;
  std::size_t string_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        on_string(text.substr(string_start, i - string_start));
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      string_start = i + 1;
      continue;
    }
    if (!on_char(i, c)) return;
  }
}

// Whether arrays and objects in `text` nest deeper than `limit`. A lexical
// scan that needs no stack of its own, so it can look at any input before a
// parser builds a value from it.
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kMaxJsonDepth);

// One JSON value from outside the process (a page's message, command-line
// arguments): nested at most kMaxJsonDepth levels. Errors, to follow "is" or
// "are" in a message: "nested deeper than 128 levels", "not valid JSON".
std::expected<Json, std::string> parse_bounded_json(std::string_view text);

}  // namespace dorvel
