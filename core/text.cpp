#include "core/text.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace dorvel {

namespace {

struct Decoded {
  char32_t code;
  std::size_t length;
};

// One UTF-8 sequence at `at`, or nullopt when the bytes there are not valid
// UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::optional<Decoded> decode_at(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t code;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
    minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > bytes.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, length};
}

// Length of the white-space character at `at`, 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  auto decoded = decode_at(text, at);
  return decoded && is_white_space(decoded->code) ? decoded->length : 0;
}

// Length of the white-space character that ends at `end`, 0 when none does.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    std::size_t start = end - length;
    auto decoded = decode_at(text, start);
    if (decoded && decoded->length == length) return is_white_space(decoded->code) ? length : 0;
  }
  return 0;
}

// How many bytes of an invalid sequence at `at` form one replaced unit: the
// lead byte plus the continuation bytes that were still acceptable there.
std::size_t invalid_prefix_length(std::string_view bytes, std::size_t at) {
  unsigned char lead = static_cast<unsigned char>(bytes[at]);
  std::size_t expected;
  unsigned char low = 0x80, high = 0xBF;  // acceptable range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  while (length < expected && at + length < bytes.size()) {
    unsigned char next = static_cast<unsigned char>(bytes[at + length]);
    bool acceptable = length == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
    if (!acceptable) break;
    ++length;
  }
  return length;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (auto decoded = decode_at(text, at)) {
      out.push_back({decoded->code, at, at + decoded->length});
      at += decoded->length;
    } else {
      std::size_t length = invalid_prefix_length(text, at);
      out.push_back({0xFFFD, at, at + length});
      at += length;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = white_space_at(text, start);
    if (length == 0) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    auto decoded = decode_at(bytes, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (auto decoded = decode_at(bytes, at)) {
      out.append(bytes.substr(at, decoded->length));
      at += decoded->length;
      continue;
    }
    // Replace the maximal prefix of a sequence that could still have been
    // valid, so one broken character becomes one replacement character.
    out.append("\xEF\xBF\xBD");
    at += invalid_prefix_length(bytes, at);
    continue;
  }
  return out;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t space = white_space_at(text, at);
    if (space > 0) {
      in_word = false;
      at += space;
      continue;
    }
    if (!in_word) ++words;
    in_word = true;
    auto decoded = decode_at(text, at);
    at += decoded ? decoded->length : 1;
  }
  return words;
}

std::string printable_excerpt(std::string_view text, std::size_t max_characters) {
  // No character takes more than four bytes: the characters shown, and
  // whether one follows them, are all in this much of a text of any length.
  const std::string valid = utf8_lossy(text.substr(0, (max_characters + 1) * 4));
  std::string out;
  std::size_t shown = 0;
  for (std::size_t at = 0; at < valid.size();) {
    if (shown == max_characters) return out + "...";
    const auto decoded = decode_at(valid, at);  // always valid here
    const char32_t c = decoded->code;
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (is_unprintable(c)) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
    } else {
      out.append(valid, at, decoded->length);
    }
    at += decoded->length;
    ++shown;
  }
  return out;
}

}  // namespace dorvel
