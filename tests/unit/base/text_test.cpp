/*
 * Pins the small string helpers on literal input: trimming, splitting, UTF-8 counting and repair,
 * and strict integer parsing.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace qor::text {
namespace {

TEST(Text, TrimSplitJoinReplace) {
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(split("a|b||c", "|"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(join({"a", "b"}, ", "), "a, b");
  EXPECT_EQ(replace_all("a.b.c", ".", ".."), "a..b..c");
  EXPECT_EQ(remove_chars("<a>b<", "<>"), "ab");
  EXPECT_EQ(to_lower("Verify_SSL"), "verify_ssl");
}

TEST(Text, Utf8CountsAndCutsAtCodePoints) {
  // The three characters take 1, 2 and 4 bytes, so counting bytes would give 7.
  EXPECT_EQ(utf8_length("aé😀"), 3u);
  EXPECT_EQ(utf8_prefix("aé😀b", 2), "aé");
  EXPECT_EQ(utf8_prefix("abc", 10), "abc");
  // Every bad byte gets its own U+FFFD here: one for \xff and two for the cut-off sequence
  // \xe2\x82.
  EXPECT_EQ(utf8_sanitize("a\xff"
                          "b\xe2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD ok"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
}

TEST(Text, ParseInt) {
  long long v = 0;
  EXPECT_TRUE(parse_int(" 5400 ", v));
  EXPECT_EQ(v, 5400);
  EXPECT_TRUE(parse_int("-3", v));
  EXPECT_EQ(v, -3);
  // Blanks around a number are accepted, but the rest must be one sign at most and digits.
  for (const char* bad : {"", "54x", "5.0", "+-1", "abc"}) EXPECT_FALSE(parse_int(bad, v)) << bad;
}

}  // namespace
}  // namespace qor::text
