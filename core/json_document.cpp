#include "core/json_document.hpp"

#include <charconv>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#if defined(_LIBCPP_VERSION)
#include <locale.h>
#include <stdlib.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif
#endif

#include <fmt/format.h>

#include "core/json_bounds.hpp"
#include "core/try.hpp"

namespace dorvel {

namespace {

// A JSON number literal (already checked against the grammar) as a double.
// libc++ has no floating-point from_chars yet; there strtod in the "C"
// locale reads the same literal, whatever locale the desktop set, and is
// told apart as from_chars does: a value too large or too small for a double
// is out of range, a subnormal one is a value.
std::errc read_double(std::string_view literal, double& out) {
#if defined(_LIBCPP_VERSION)
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (c_locale == static_cast<locale_t>(nullptr)) return std::errc::not_enough_memory;
  std::string text(literal);
  char* end = nullptr;
  errno = 0;
  out = strtod_l(text.c_str(), &end, c_locale);
  if (end != text.c_str() + text.size()) return std::errc::invalid_argument;
  if (errno == ERANGE && (std::isinf(out) || out == 0)) return std::errc::result_out_of_range;
  return std::errc();
#else
  auto result = std::from_chars(literal.data(), literal.data() + literal.size(), out);
  return result.ec;
#endif
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<JsonValue, std::string> document() {
    skip_whitespace();
    DORVEL_TRY_LET(auto value, parse_value(0));
    skip_whitespace();
    if (pos_ < text_.size()) {
      advance();
      return fail("trailing characters");
    }
    return value;
  }

 private:
  // Reports the current position, so callers first advance over an offending character to make the
  // column name that character.
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(fmt::format("{} at line {} column {}", what, line_, column_));
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // Neither this nor advance checks for the end of the text; callers must have ruled out at_end
  // first.
  char peek() const { return text_[pos_]; }
  // The column counts bytes consumed on the current line: it is 0 right after a newline and 1
  // after the first byte, so a multi-byte character adds more than one.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }
  JsonPosition here() const { return {line_, column_}; }
  void skip_whitespace() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  std::expected<JsonValue, std::string> parse_value(std::size_t depth) {
    if (depth > kMaxJsonDepth) return fail("recursion limit exceeded");
    if (at_end()) return fail("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case '{':
        return parse_object(depth);
      case '[':
        return parse_array(depth);
      case '"': {
        JsonValue value;
        value.kind = JsonValue::Kind::String;
        DORVEL_TRY_LET(auto text, parse_string());
        value.text = std::move(text);
        value.end = here();
        return value;
      }
      case 't':
        return parse_literal("true", JsonValue::Kind::Bool, true);
      case 'f':
        return parse_literal("false", JsonValue::Kind::Bool, false);
      case 'n':
        return parse_literal("null", JsonValue::Kind::Null, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
        advance();
        return fail("expected value");
    }
  }

  // Compares the word one character at a time so that an error names the exact spot: "trux" fails
  // at column 4, while "tru" reports the end of the text.
  std::expected<JsonValue, std::string> parse_literal(std::string_view word, JsonValue::Kind kind, bool boolean) {
    for (char expected : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != expected) {
        advance();
        return fail("expected ident");
      }
      advance();
    }
    JsonValue value;
    value.kind = kind;
    value.boolean = boolean;
    value.end = here();
    return value;
  }

  // Checks the grammar by hand first and converts afterwards, because the conversion routines
  // accept a different set of spellings than JSON does. Integers keep their exact 64-bit value
  // where they fit; the rest become doubles.
  std::expected<JsonValue, std::string> parse_number() {
    size_t start = pos_;
    bool negative = false;
    bool integral = true;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    if (at_end() || !(peek() >= '0' && peek() <= '9')) {
      if (!at_end()) advance();
      return fail("invalid number");
    }
    if (peek() == '0') {
      advance();
      // JSON allows no leading zeros, so "01" is refused here while "0" and "0.5" go on.
      if (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        return fail("invalid number");
      }
    } else {
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    // A fraction or an exponent makes the number a double even when its value is whole, as in 1.0
    // or 1e3.
    if (!at_end() && peek() == '.') {
      integral = false;
      advance();
      if (at_end() || !(peek() >= '0' && peek() <= '9')) {
        if (!at_end()) advance();
        return fail("invalid number");
      }
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end() || !(peek() >= '0' && peek() <= '9')) {
        if (!at_end()) advance();
        return fail("invalid number");
      }
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    std::string_view literal = text_.substr(start, pos_ - start);
    JsonValue value;
    value.end = here();
    // An integer too large for its 64-bit type is no error: the conversion reports overflow and
    // control falls through to the double below. 18446744073709551615 stays a UInt, and
    // 18446744073709551616 becomes a Double.
    if (integral) {
      if (negative) {
        std::int64_t parsed = 0;
        auto result = std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
        if (result.ec == std::errc() && result.ptr == literal.data() + literal.size()) {
          value.kind = JsonValue::Kind::Int;
          value.int_value = parsed;
          return value;
        }
      } else {
        std::uint64_t parsed = 0;
        auto result = std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
        if (result.ec == std::errc() && result.ptr == literal.data() + literal.size()) {
          value.kind = JsonValue::Kind::UInt;
          value.uint_value = parsed;
          return value;
        }
      }
    }
    double parsed = 0;
    const std::errc read = read_double(literal, parsed);
    // The range check comes before the general one so that a literal such as 1e400 is reported as
    // too large rather than as malformed.
    if (read == std::errc::result_out_of_range || !std::isfinite(parsed)) return fail("number out of range");
    if (read != std::errc()) return fail("invalid number");
    value.kind = JsonValue::Kind::Double;
    value.double_value = parsed;
    return value;
  }

  std::expected<unsigned, std::string> parse_hex4() {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = peek();
      advance();
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail("invalid escape");
      }
    }
    return code;
  }

  // Writes one code point as one to four UTF-8 bytes, six bits in each continuation byte. For 0xE9
  // the lead byte is 0xC0 | 3 = 0xC3 and the next is 0x80 | 0x29 = 0xA9. Surrogates must be
  // resolved before the call, as they would be encoded here like other values.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  std::expected<std::string, std::string> parse_string() {
    advance();  // opening quote
    std::string out;
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = peek();
      if (c == '"') {
        advance();
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        advance();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out.push_back(c);
        advance();
        continue;
      }
      advance();
      if (at_end()) return fail("EOF while parsing a string");
      char escape = peek();
      advance();
      switch (escape) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          DORVEL_TRY_LET(unsigned value, parse_hex4());
          if (value >= 0xD800 && value < 0xDC00) {
            if (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
              advance();
              advance();
              DORVEL_TRY_LET(unsigned low, parse_hex4());
              if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
              value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
            } else {
              return fail("lone leading surrogate in hex escape");
            }
          } else if (value >= 0xDC00 && value <= 0xDFFF) {
            return fail("lone trailing surrogate in hex escape");
          }
          append_utf8(out, value);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  std::expected<JsonValue, std::string> parse_array(std::size_t depth) {
    advance();  // [
    JsonValue value;
    value.kind = JsonValue::Kind::Array;
    skip_whitespace();
    if (!at_end() && peek() == ']') {
      advance();
      value.end = here();
      return value;
    }
    for (;;) {
      skip_whitespace();
      DORVEL_TRY_LET(auto item, parse_value(depth + 1));
      value.items.push_back(std::move(item));
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing a list");
      char c = peek();
      advance();
      if (c == ']') break;
      if (c != ',') return fail("expected `,` or `]`");
    }
    value.end = here();
    return value;
  }

  std::expected<JsonValue, std::string> parse_object(std::size_t depth) {
    advance();  // {
    JsonValue value;
    value.kind = JsonValue::Kind::Object;
    skip_whitespace();
    if (!at_end() && peek() == '}') {
      advance();
      value.end = here();
      return value;
    }
    for (;;) {
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        return fail("key must be a string");
      }
      DORVEL_TRY_LET(auto key, parse_string());
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') {
        advance();
        return fail("expected `:`");
      }
      advance();
      skip_whitespace();
      DORVEL_TRY_LET(auto member, parse_value(depth + 1));
      value.members.push_back(JsonMember{std::move(key), std::move(member)});
      skip_whitespace();
      if (at_end()) return fail("EOF while parsing an object");
      char c = peek();
      advance();
      if (c == '}') break;
      if (c != ',') return fail("expected `,` or `}`");
    }
    value.end = here();
    return value;
  }

  // Only a view: the text must outlive the parser. The resulting values hold copies of their
  // strings and do not depend on it.
  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t column_ = 0;
};

// Names the value found for the "invalid type" message. Scalars show their content, while arrays
// and objects give only their kind, which keeps the message short.
std::string describe_unexpected(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return fmt::format("boolean `{}`", value.boolean);
    case JsonValue::Kind::UInt:
      return fmt::format("integer `{}`", value.uint_value);
    case JsonValue::Kind::Int:
      return fmt::format("integer `{}`", value.int_value);
    case JsonValue::Kind::Double:
      return fmt::format("floating point `{}`", value.double_value);
    case JsonValue::Kind::String:
      // Dumping through the JSON library adds the quotes and escapes, so a line break in the text
      // cannot split the message.
      return fmt::format("string {}", Json(value.text).dump());
    case JsonValue::Kind::Array:
      return "sequence";
    case JsonValue::Kind::Object:
      return "map";
  }
  return "value";
}

}  // namespace

std::string json_type_error(const JsonValue& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}{}", describe_unexpected(value), expected,
                     json_position_suffix(value.end));
}

std::expected<JsonValue, std::string> parse_json_document(std::string_view text) { return Parser(text).document(); }

Json json_from_value(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null:
      return nullptr;
    case JsonValue::Kind::Bool:
      return value.boolean;
    case JsonValue::Kind::UInt:
      return value.uint_value;
    case JsonValue::Kind::Int:
      return value.int_value;
    case JsonValue::Kind::Double:
      return value.double_value;
    case JsonValue::Kind::String:
      return value.text;
    case JsonValue::Kind::Array: {
      Json list = Json::array();
      for (const auto& item : value.items) list.push_back(json_from_value(item));
      return list;
    }
    case JsonValue::Kind::Object: {
      Json object = Json::object();
      for (const auto& member : value.members) object[member.key] = json_from_value(member.value);
      return object;
    }
  }
  return nullptr;
}

JsonValue json_value_from(const Json& source) {
  JsonValue value;
  switch (source.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      value.kind = JsonValue::Kind::Null;
      break;
    case Json::value_t::boolean:
      value.kind = JsonValue::Kind::Bool;
      value.boolean = source.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      value.kind = JsonValue::Kind::UInt;
      value.uint_value = source.get<std::uint64_t>();
      break;
    case Json::value_t::number_integer: {
      auto number = source.get<std::int64_t>();
      // The library may hold a non-negative number in its signed type, for instance one set from
      // an int. Sorting by sign puts such a 5 under UInt, where json_as_u64 accepts it as it does
      // a parsed 5.
      if (number >= 0) {
        value.kind = JsonValue::Kind::UInt;
        value.uint_value = static_cast<std::uint64_t>(number);
      } else {
        value.kind = JsonValue::Kind::Int;
        value.int_value = number;
      }
      break;
    }
    case Json::value_t::number_float:
      value.kind = JsonValue::Kind::Double;
      value.double_value = source.get<double>();
      break;
    case Json::value_t::string:
      value.kind = JsonValue::Kind::String;
      value.text = source.get<std::string>();
      break;
    case Json::value_t::array:
      value.kind = JsonValue::Kind::Array;
      for (const auto& item : source) value.items.push_back(json_value_from(item));
      break;
    case Json::value_t::object:
      value.kind = JsonValue::Kind::Object;
      for (const auto& [key, member] : source.items()) value.members.push_back(JsonMember{key, json_value_from(member)});
      break;
    case Json::value_t::binary:
      value.kind = JsonValue::Kind::Null;
      break;
  }
  return value;
}

std::string json_position_suffix(const JsonPosition& position) {
  if (position.line == 0) return {};
  return fmt::format(" at line {} column {}", position.line, position.column);
}

std::expected<std::string, std::string> json_as_string(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::String) return std::unexpected(json_type_error(value, "a string"));
  return value.text;
}

std::expected<bool, std::string> json_as_bool(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::Bool) return std::unexpected(json_type_error(value, "a boolean"));
  return value.boolean;
}

// A negative integer has the right type but a wrong value, so it gets its own wording. An integer
// beyond 64 bits was parsed as a Double and is answered as a type error.
std::expected<std::uint64_t, std::string> json_as_u64(const JsonValue& value) {
  if (value.kind == JsonValue::Kind::UInt) return value.uint_value;
  if (value.kind == JsonValue::Kind::Int) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected u64{}", value.int_value, json_position_suffix(value.end)));
  }
  return std::unexpected(json_type_error(value, "u64"));
}

// The reader keeps a pointer to the value, not a copy, so the value must outlive it. The expected
// text completes the error when the value is no object.
std::expected<JsonObjectReader, std::string> JsonObjectReader::open(const JsonValue& value, std::string_view expected) {
  if (value.kind != JsonValue::Kind::Object) return std::unexpected(json_type_error(value, expected));
  return JsonObjectReader(value);
}

// An absent field is a success holding nullptr, while a field written as null yields a pointer to
// a Null value; callers have to tell failure, absence and null apart.
std::expected<const JsonValue*, std::string> JsonObjectReader::field(
    std::string_view name, std::initializer_list<std::string_view> aliases) const {
  const JsonValue* found = nullptr;
  for (const auto& [key, member] : object_->members) {
    bool matches = key == name;
    for (auto alias : aliases) matches = matches || key == alias;
    if (!matches) continue;
    // The scan goes on after a match just to find a second one. With the alias b for a,
    // {"b":1,"a":2} reports a duplicate field `a` at column 12, the end of the later value.
    if (found != nullptr) {
      return std::unexpected(fmt::format("duplicate field `{}`{}", key, json_position_suffix(member.end)));
    }
    found = &member;
  }
  return found;
}

// A missing field has no place of its own, so the end of the object is given: for {} that is
// column 2.
std::string JsonObjectReader::missing_field(std::string_view name) const {
  return fmt::format("missing field `{}`{}", name, json_position_suffix(object_->end));
}

}  // namespace dorvel
