/*
 * Tests searching, replacing, anchoring and error handling in Regex, with UTF-8 text beyond ASCII
 * in some patterns and subjects.
 */
#include "base/regex.hpp"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(Regex, WordClassIsUnicodeAware) {
  const Regex png(R"((?:Log|FAILURE)\s+(\w.*\.png))");
  const auto m = png.search("FAILURE  Ärger/Shot.png and more");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), "Ärger/Shot.png");
  // \w must match right after the blank, and "/" is not a word character.
  EXPECT_FALSE(png.search("Log /tmp/a.png"));
}

TEST(Regex, FindAllAndGroups) {
  const Regex name(R"(\s(\S*\.png)\s)");
  const auto all = name.find_all(" a.png b.png  c.png ");
  ASSERT_EQ(all.size(), 2u);  // the closing blank is used up, so b.png is not found
  EXPECT_EQ(all[0].group(1), "a.png");
  EXPECT_EQ(all[1].group(1), "c.png");
}

TEST(Regex, SubstituteWithGroups) {
  EXPECT_EQ(Regex("(.*).png").substitute("Shot.png", "\\1_3.png"), "Shot_3.png");
  // In "ac" the optional group takes no part, so its reference yields empty text, and the
  // unmatched "c" is copied through.
  EXPECT_EQ(Regex("a(b)?").substitute("ac ab", "[\\g<1>]"), "[]c [b]");
}

TEST(Regex, AnchoringAndOptions) {
  EXPECT_TRUE(Regex("ab+").full_match("abbb"));
  EXPECT_FALSE(Regex("ab+").full_match("abbbc"));
  EXPECT_TRUE(Regex("b").search("ab"));
  // match is tied to the start of the subject, search is not, and full_match is tied to both ends.
  EXPECT_FALSE(Regex("b").match("ab"));
  EXPECT_TRUE(Regex("ÄB", {.case_insensitive = true}).full_match("äb"));
}

TEST(Regex, InvalidPatternAndInvalidSubject) {
  EXPECT_THROW(Regex("(unclosed"), RegexError);
  EXPECT_TRUE(
      Regex("b").search("a\xff"
                        "b"));  // invalid UTF-8 in the subject does not stop matching
}

}  // namespace
}  // namespace qor
