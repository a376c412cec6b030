#include <gtest/gtest.h>

#include "core/text.hpp"

namespace dorvel {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim(" \t\n Uk\r\n"), "Uk");
  EXPECT_EQ(trim("\u00a0\u2003слово\u3000"), "слово");
  EXPECT_EQ(trim("\u200bzero-width stays\u200b"), "\u200bzero-width stays\u200b");  // not White_Space
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(is_blank(" \u2028\t"));
  EXPECT_FALSE(is_blank(" a "));
}

TEST(Text, LossyDecodingReplacesEachBrokenSequenceOnce) {
  EXPECT_EQ(utf8_lossy("ok"), "ok");
  // The literal is split because b is a hex digit and would otherwise join the \xff escape.
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");        // truncated euro sign
  // ED can't be followed by A0, so each of the three bytes is replaced separately, unlike the
  // truncated sequence above, which is replaced once.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate bytes
  EXPECT_TRUE(is_valid_utf8("Привіт"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));  // overlong
}

// What a message shows of a name from outside: readable, one line, short.
TEST(Text, APrintableExcerptEscapesWhatWouldActAndBoundsTheLength) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"load_app_state", "load_app_state"},
      {"Привіт, світе", "Привіт, світе"},
      {"", ""},
      {"bad\xff\xfe", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"\x1b[31mred\x7f", "\\u001b[31mred\\u007f"},
      {"line\nnext\r\tend", "line\\nnext\\r\\tend"},
      {"back\\slash", "back\\\\slash"},
      {"\u202etxt.exe\u2066\u2028\u0085", "\\u202etxt.exe\\u2066\\u2028\\u0085"},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), std::string(80, 'a') + "..."},
      {std::string(200, '\xff'), []{ std::string s; for (int i = 0; i < 80; ++i) s += "\xEF\xBF\xBD"; return s + "..."; }()},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_excerpt(c.text), c.shown) << c.text;
  EXPECT_EQ(printable_excerpt("слово", 3), "сло...");
  EXPECT_EQ(printable_excerpt(std::string(1 << 20, 'x'), 4), "xxxx...");  // a megabyte name costs nothing
}

TEST(Text, CountsWordsBetweenRunsOfWhiteSpace) {
  EXPECT_EQ(count_words(""), 0u);
  // The no-break space separates words, and the double newline counts as one gap.
  EXPECT_EQ(count_words("  one\u00a0two\n\nthree "), 3u);
}

}  // namespace
}  // namespace dorvel
