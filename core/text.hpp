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

}  // namespace dorvel
