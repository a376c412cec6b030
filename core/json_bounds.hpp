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

// Whether arrays and objects in `text` nest deeper than `limit`. A lexical
// scan that needs no stack of its own, so it can look at any input before a
// parser builds a value from it.
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kMaxJsonDepth);

// One JSON value from outside the process (a page's message, command-line
// arguments): nested at most kMaxJsonDepth levels. Errors, to follow "is" or
// "are" in a message: "nested deeper than 128 levels", "not valid JSON".
std::expected<Json, std::string> parse_bounded_json(std::string_view text);

}  // namespace dorvel
