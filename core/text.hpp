#pragma once

#include <string>
#include <string_view>

namespace dorvel {

// Removes leading and trailing Unicode white space (the White_Space property),
// as every "trimmed" text of the application is trimmed.
std::string_view trim(std::string_view text);
// Empty, or nothing but Unicode white space.
bool is_blank(std::string_view text);
std::string to_ascii_lower(std::string_view text);
bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Splits on runs of Unicode white space and counts the pieces.
std::size_t count_words(std::string_view text);

// Text from outside (a command name, a model key, an environment variable)
// as a message may show it: invalid UTF-8 replaced with U+FFFD, control and
// direction-changing characters and the backslash written as escapes ("\n",
// "\u0000", "\u202e", "\\"), and at most `max_characters` characters of
// it, with "..." when there was more. A name that is none of these comes
// back as it was.
std::string printable_excerpt(std::string_view text, std::size_t max_characters = 80);

}  // namespace dorvel
