/*
 * Checks the text functions that imitate Python's str methods and repr. The first test asks a real
 * interpreter: the texts go to it as JSON on standard input, and its repr of each is compared with
 * py_repr. The others compare with literals, some of them invalid UTF-8, which JSON could not
 * carry.
 */
#include "base/python_repr.hpp"
#include "base/unicode_text.hpp"
#include "support/child_process.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(PyRepr, AgreesWithPython) {
  // The text with the NUL passes its length, 13, since a plain literal would end at the NUL. It is
  // split after \x07 because the "d" and "e" that follow are hex digits and would be read into the
  // escape.
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "it's",
                                          "say \"hi\"",
                                          "both ' and \"",
                                          "back\\slash",
                                          "tab\tline\ncr\r",
                                          std::string("nul\0bell\x07"
                                                      "del\x7f",
                                                      13),
                                          "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
                                          "nbsp\xC2\xA0soft\xC2\xAD",
                                          "zero\xE2\x80\x8Bwidth\xE2\x80\xA8sep",
                                          "\xC2\x85"};
  test::ProcessOptions options;
  options.stdin_text = nlohmann::json(texts).dump();
  const auto result = test::run_process(
      {test::PYTHON, "-c", "import json,sys; print(json.dumps([repr(t) for t in json.load(sys.stdin)]))"}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto expected = nlohmann::json::parse(result.out);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(text::py_repr(texts[i]), expected[i]) << i;
  EXPECT_EQ(text::py_repr(std::vector<std::string>{"-x", "y"}), "['-x', 'y']");
  EXPECT_EQ(text::py_repr(std::vector<std::string>{}), "[]");
}

TEST(PyRepr, UndecodableBytesShowAsSurrogateEscapes) {
  EXPECT_EQ(text::py_repr("a\xFF"
                          "b\xC3"),
            "'a\\udcffb\\udcc3'");
}

TEST(UnicodeText, StripIndentAndLowerAsPythonStrMethods) {
  EXPECT_EQ(text::unicode_strip("\xC2\xA0\t x y \xE3\x80\x80\x1F"), "x y");
  EXPECT_EQ(text::unicode_lstrip("  a "), "a ");
  EXPECT_EQ(text::unicode_rstrip("  a\xC2\x85"), "  a");
  EXPECT_EQ(text::unicode_rstrip("\xC3\xA9"), "\xC3\xA9");  // a continuation byte is not a blank
  EXPECT_EQ(text::unicode_strip(" \xFF "), "\xFF");
  // The indent counts code points: the no-break space takes two bytes but counts once, with the
  // tab and the space making three.
  EXPECT_EQ(text::unicode_indent("\xC2\xA0\t x"), 3u);
  EXPECT_EQ(text::unicode_indent("   "), 3u);
  EXPECT_EQ(text::utf8_lower("Key_\xC3\x84\xC3\x9C \xCE\xA3 ABC"), "key_\xC3\xA4\xC3\xBC \xCF\x83 abc");
  EXPECT_EQ(text::utf8_lower("bad\xFFZ"), "bad\xFFz");
}

}  // namespace
}  // namespace qor
