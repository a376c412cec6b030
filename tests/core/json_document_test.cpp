/*
 * Pins the exact wording and positions of JSON errors, and the depth limit that guards parsing.
 * The document parser keeps a position with what it reads, so json_as_u64 and JsonObjectReader can
 * still point at a line and column after parsing has succeeded. The bounds tests cover a separate
 * route, where text is scanned for depth first and its errors carry no position.
 */
#include <gtest/gtest.h>

#include "core/json_bounds.hpp"
#include "core/json_document.hpp"

namespace dorvel {
namespace {

TEST(JsonDocument, SyntaxErrorsCarryLineAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count from 1 and point at the offending character: in the second line of the first
  // case, two spaces, "b" and a space fill columns 1 to 6, so the 2 is at column 7. When input
  // ends early, the last character read is reported, hence column 0 for empty text.
  const Case cases[] = {
      {"{\"a\": 1,\n  \"b\" 2}", "expected `:` at line 2 column 7"},
      {"{\"a\": 1} x", "trailing characters at line 1 column 10"},
      {"{\"a\": [1, 2}", "expected `,` or `]` at line 1 column 12"},
      {"{\"a\": \"x", "EOF while parsing a string at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\": 01}", "invalid number at line 1 column 8"},
      {"[1e999]", "number out of range at line 1 column 6"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_document(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(JsonDocument, NumbersKeepTheirKindSoRangeErrorsCanBeReported) {
  // The second number is the largest u64 and the third is one more, so it no longer fits and is
  // kept as floating point. Error columns mark a number's last character: the third spans columns
  // 27 to 46.
  auto parsed = parse_json_document(R"([0, 18446744073709551615, 18446744073709551616, -1, 1.5, 2e0, "\u00e9\ud83d\ude00"])");
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& items = parsed->items;
  EXPECT_EQ(json_as_u64(items[0]).value(), 0u);
  EXPECT_EQ(json_as_u64(items[1]).value(), 18446744073709551615u);
  EXPECT_EQ(json_as_u64(items[2]).error(), "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 46");
  EXPECT_EQ(json_as_u64(items[3]).error(), "invalid value: integer `-1`, expected u64 at line 1 column 50");
  EXPECT_EQ(json_as_u64(items[4]).error(), "invalid type: floating point `1.5`, expected u64 at line 1 column 55");
  // 2e0 equals 2, but its exponent makes it floating point, so it is refused as an integer.
  EXPECT_FALSE(json_as_u64(items[5]));
  EXPECT_EQ(json_as_string(items[6]).value(), "é😀");
}

TEST(JsonDocument, ObjectReaderFindsDuplicatesAcrossAliasesAndMissingFields) {
  auto parsed = parse_json_document("{\n \"analyticsDisabled\": true,\n \"analytics_disabled\": false\n}");
  ASSERT_TRUE(parsed);
  auto object = JsonObjectReader::open(*parsed, "struct InternalConfig");
  ASSERT_TRUE(object);
  // Both spellings name one field, so having both is a duplicate even though the keys differ. The
  // error names the second spelling and points at the end of its value.
  auto field = object->field("analyticsDisabled", {"analytics_disabled"});
  ASSERT_FALSE(field);
  EXPECT_EQ(field.error(), "duplicate field `analytics_disabled` at line 3 column 28");
  EXPECT_EQ(object->missing_field("prompt"), "missing field `prompt` at line 4 column 1");
  auto absent = object->field("other");
  ASSERT_TRUE(absent);
  // An absent field is a success holding a null pointer, so callers must check the pointer as well
  // as the result.
  EXPECT_EQ(*absent, nullptr);
}

}  // namespace
}  // namespace dorvel

namespace dorvel {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonBounds, NestingIsLimitedBeforeAnythingIsBuilt) {
  struct Case {
    std::string text;
    bool exceeds;
  };
  // Objects and arrays count alike: one object around 127 arrays is 128 levels and passes, around
  // 128 it fails. In the case with two escaped backslashes, the quote after them really closes the
  // string, so the brackets count and make 129 levels. That text also lacks a comma, yet depth is
  // the error reported, so depth is checked before syntax.
  const Case cases[] = {
      {nested(kMaxJsonDepth), false},
      {nested(kMaxJsonDepth + 1), true},
      {"{\"a\":" + nested(kMaxJsonDepth - 1) + "}", false},
      {"{\"a\":" + nested(kMaxJsonDepth) + "}", true},
      // Brackets inside strings, also after escaped quotes, are text.
      {"[\"" + std::string(500, '[') + "\"]", false},
      {"[\"\\\"" + std::string(500, '{') + "\"]", false},
      {"[\"\\\\\"" + nested(kMaxJsonDepth) + "]", true},
      {nested(50000), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_nesting_exceeds(c.text), c.exceeds) << c.text.substr(0, 80);
    auto parsed = parse_bounded_json(c.text);
    EXPECT_EQ(parsed.has_value(), !c.exceeds) << c.text.substr(0, 80);
    if (c.exceeds) {
      EXPECT_EQ(parsed.error(), "nested deeper than 128 levels");
    }
  }
  EXPECT_EQ(parse_bounded_json("{\"a\":"), std::unexpected(std::string("not valid JSON")));
  // The file reader keeps its own limit, with a position.
  EXPECT_FALSE(parse_json_document(nested(50000)).has_value());
}

}  // namespace
}  // namespace dorvel
