#include "core/letters.hpp"

namespace dorvel {

namespace {

bool between(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

bool even(char32_t c) { return c % 2 == 0; }

}  // namespace

bool is_word_character(char32_t c) {
  if (c < 0x80) {
    return between(c, '0', '9') || between(c, 'A', 'Z') || between(c, 'a', 'z') || c == '_';
  }
  // Latin-1's signs and punctuation, but for the ordinal indicators and
  // the micro sign, which are letters.
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;  // × ÷
  if (c == 0x37E || c == 0x387 || c == 0x482) return false;  // Greek ; and ·, the Cyrillic thousands sign
  if (c == 0x1680) return false;  // Ogham space
  // General punctuation, currency, letterlike signs, arrows, mathematical
  // and technical signs, boxes, shapes and dingbats.
  if (between(c, 0x2000, 0x206F) || between(c, 0x20A0, 0x214F) || between(c, 0x2190, 0x2BFF)) return false;
  if (between(c, 0x2E00, 0x2E7F) || between(c, 0x3000, 0x303F)) return false;
  // Compatibility forms of punctuation, and the full-width ASCII signs.
  if (between(c, 0xFE10, 0xFE1F) || between(c, 0xFE30, 0xFE6F) || between(c, 0xFF00, 0xFF0F) ||
      between(c, 0xFF1A, 0xFF20) || between(c, 0xFF3B, 0xFF40) || between(c, 0xFF5B, 0xFF65)) {
    return false;
  }
  if (between(c, 0xFFF0, 0xFFFF) || c == 0xFEFF) return false;  // specials, the replacement character
  if (between(c, 0x1F000, 0x1FAFF)) return false;                 // emoji and pictographs
  return true;
}

bool is_apostrophe(char32_t c) { return c == 0x27 || c == 0x2019 || c == 0x2BC; }

char32_t to_lower_letter(char32_t c) {
  if (between(c, 'A', 'Z')) return c + 32;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
  if (between(c, 0x100, 0x17F)) {
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (between(c, 0x139, 0x148) || between(c, 0x179, 0x17E)) return even(c) ? c : c + 1;
    return even(c) ? c + 1 : c;
  }
  if (between(c, 0x391, 0x3A9) && c != 0x3A2) return c + 32;
  if (c == 0x386) return 0x3AC;
  if (between(c, 0x388, 0x38A)) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (between(c, 0x400, 0x40F)) return c + 80;
  if (between(c, 0x410, 0x42F)) return c + 32;
  if (between(c, 0x460, 0x481) || between(c, 0x48A, 0x4BF) || between(c, 0x4D0, 0x52F)) return even(c) ? c + 1 : c;
  if (c == 0x4C0) return 0x4CF;
  if (between(c, 0x4C1, 0x4CE)) return even(c) ? c : c + 1;
  if (between(c, 0x1E00, 0x1E95) || between(c, 0x1EA0, 0x1EFF)) return even(c) ? c + 1 : c;
  return c;
}

char32_t to_upper_letter(char32_t c) {
  if (between(c, 'a', 'z')) return c - 32;
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : c - 32;
  if (c == 0xFF) return 0x178;
  if (c == 0x131) return 'I';
  if (between(c, 0x3B1, 0x3C9)) return c == 0x3C2 ? 0x3A3 : c - 32;
  if (c == 0x3AC) return 0x386;
  if (between(c, 0x3AD, 0x3AF)) return c - 37;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 63;
  if (between(c, 0x430, 0x44F)) return c - 32;
  if (between(c, 0x450, 0x45F)) return c - 80;
  if (c == 0x4CF) return 0x4C0;
  // The pairs that stand side by side: the character before is the capital
  // when it lowers to this one.
  if (to_lower_letter(c - 1) == c) return c - 1;
  return c;
}

}  // namespace dorvel
