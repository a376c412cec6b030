#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace dorvel {

// A parsed JSON document that remembers where each value ends, so that a
// file's problems (a missing field, a duplicate field, a wrong type, an
// integer out of range) can be reported with line and column. The files the
// application reads are small; the general-purpose JSON library forgets
// positions and silently keeps the last of two duplicate keys, so stored
// files are read through this instead.
struct JsonPosition {
  std::size_t line = 0;    // 1-based; 0 when unknown
  std::size_t column = 0;  // 1-based byte column
};

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, UInt, Int, Double, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t uint_value = 0;  // Kind::UInt: a non-negative integer that fits 64 bits
  std::int64_t int_value = 0;    // Kind::Int: a negative integer that fits 64 bits
  double double_value = 0;       // Kind::Double: fractions, exponents and huge integers
  std::string text;              // Kind::String
  std::vector<JsonValue> items;  // Kind::Array
  // Kind::Object, in file order. A member type of our own rather than a
  // pair: a vector may hold a type that is still incomplete, a pair may not,
  // and not every standard library tolerates pair<string, JsonValue> here.
  std::vector<JsonMember> members;
  JsonPosition end;  // just after the value
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Parses exactly one JSON value surrounded by optional whitespace. Errors read
// "{what} at line {l} column {c}".
std::expected<JsonValue, std::string> parse_json_document(std::string_view text);

// Converts a value that has no positions (for example command arguments).
JsonValue json_value_from(const Json& value);
// And back: the value as the general JSON type holds it, members in file
// order, to be written back as it was read.
Json json_from_value(const JsonValue& value);

// Typed reads with serde-like messages: "invalid type: string \"x\", expected
// a boolean at line 3 column 20".
std::string json_position_suffix(const JsonPosition& position);
std::string json_type_error(const JsonValue& value, std::string_view expected);
std::expected<std::string, std::string> json_as_string(const JsonValue& value);
std::expected<bool, std::string> json_as_bool(const JsonValue& value);
std::expected<std::uint64_t, std::string> json_as_u64(const JsonValue& value);

// Reads the known fields of one object. Unknown keys are ignored; a known
// field given twice, also under two of its accepted names, is an error.
class JsonObjectReader {
 public:
  static std::expected<JsonObjectReader, std::string> open(const JsonValue& value, std::string_view expected);

  // The field's value, nullptr when absent.
  std::expected<const JsonValue*, std::string> field(std::string_view name,
                                                     std::initializer_list<std::string_view> aliases = {}) const;
  std::string missing_field(std::string_view name) const;

 private:
  explicit JsonObjectReader(const JsonValue& object) : object_(&object) {}
  const JsonValue* object_;
};

}  // namespace dorvel
