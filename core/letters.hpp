#pragma once

namespace dorvel {

// What a word is made of, for the scripts Dorvel is dictated in and those a
// transcript may borrow from: letters, digits, combining marks and the
// underscore count; spaces, punctuation, symbols and emoji do not. Outside
// the ranges we know, a character counts as a letter, so a word of another
// script is never cut in two.
bool is_word_character(char32_t c);

// The three apostrophes a Ukrainian or English text may be written with:
// ' (U+0027), ’ (U+2019) and ʼ (U+02BC).
bool is_apostrophe(char32_t c);

// Simple case mappings of the Latin, Greek and Cyrillic letters (all of
// Ukrainian and English); every other character maps to itself.
char32_t to_lower_letter(char32_t c);
char32_t to_upper_letter(char32_t c);

}  // namespace dorvel
