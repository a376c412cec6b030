/*
 * Pins how text helpers treat Unicode: trimming, blank checks and word counts go by the
 * White_Space property, and broken UTF-8 is replaced, not rejected.
 */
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

TEST(Text, CountsWordsBetweenRunsOfWhiteSpace) {
  EXPECT_EQ(count_words(""), 0u);
  // The no-break space separates words, and the double newline counts as one gap.
  EXPECT_EQ(count_words("  one\u00a0two\n\nthree "), 3u);
}

}  // namespace
}  // namespace dorvel
