#pragma once

#include <string>
#include <string_view>
#include <vector>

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

bool is_white_space(char32_t c);
// Characters that would act on the terminal or the page instead of being
// read: C0 and C1 controls, DEL, the line and paragraph separators, and the
// marks that reorder the text around them.
bool is_unprintable(char32_t c);

// One character of a text and the bytes it occupies there.
struct CodePoint {
  char32_t code;
  std::size_t begin;
  std::size_t end;
};
// The text's characters in order; each invalid sequence is one U+FFFD that
// spans its bytes (as utf8_lossy replaces it).
std::vector<CodePoint> code_points(std::string_view text);
void append_utf8(std::string& out, char32_t c);

// Text from outside (a command name, a model key, an environment variable)
// as a message may show it: invalid UTF-8 replaced with U+FFFD, control and
// direction-changing characters and the backslash written as escapes ("\n",
// "\u0000", "\u202e", "\\"), and at most `max_characters` characters of
// it, with "..." when there was more. A name that is none of these comes
// back as it was.
std::string printable_excerpt(std::string_view text, std::size_t max_characters = 80);

}  // namespace dorvel
