#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qor::json {
namespace {

Json sample() {
  return Json::parse(R"({"b":1,"a":[true,null,1.5,{}],"t":"é😀\"\n","e":[],"o":{"x":-2}})");
}

TEST(JsonText, CompactKeepsOrderAndUtf8) {
  EXPECT_EQ(compact(sample()), "{\"b\":1,\"a\":[true,null,1.5,{}],\"t\":\"é😀\\\"\\n\",\"e\":[],\"o\":{\"x\":-2}}");
}

TEST(JsonText, SpacedAsciiEscapesWithSurrogatePairs) {
  EXPECT_EQ(spaced_ascii(sample()),
            "{\"b\": 1, \"a\": [true, null, 1.5, {}], \"t\": \"\\u00e9\\ud83d\\ude00\\\"\\n\", \"e\": [], "
            "\"o\": {\"x\": -2}}");
  EXPECT_EQ(spaced_ascii(Json::object()), "{}");
  EXPECT_EQ(spaced_ascii(Json{{"Output", "ok"}}), "{\"Output\": \"ok\"}");
}

TEST(JsonText, IndentedForms) {
  const Json v = Json::parse(R"({"register":true,"list":[1,"ü"],"none":{}})");
  EXPECT_EQ(indented(v), "{\n  \"register\": true,\n  \"list\": [\n    1,\n    \"\\u00fc\"\n  ],\n  \"none\": {}\n}");
  EXPECT_EQ(indented_tight(v),
            "{\n  \"register\":true,\n  \"list\":[\n    1,\n    \"\\u00fc\"\n  ],\n  \"none\":{}\n}");
}

// Written straight from the two objects, the text is that of a merged copy.
TEST(JsonText, IndentedTightWithOverridesIsTheMergedCopy) {
  struct Case {
    const char* object;
    const char* overrides;
  };
  const Case cases[] = {
      {R"({"cmd":"x","result":"caf\u00e9"})", R"({"host":"h","port":5400})"},
      {R"({"host":"mine","nested":{"list":[1,{},[]]},"port":1})", R"({"port":5400,"agent":"A","host":"h"})"},
      {R"({"a":1})", R"({"a":{"deep":[true,null]}})"},
      {"{}", R"({"host":"h"})"},
      {R"({"only":"message"})", "{}"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) {
    const Json object = Json::parse(c.object);
    const Json overrides = Json::parse(c.overrides);
    Json merged = object;
    for (const auto& [name, value] : overrides.items()) merged[name] = value;
    EXPECT_EQ(indented_tight_with(object, overrides), indented_tight(merged)) << c.object << " " << c.overrides;
  }
}

TEST(JsonText, ControlAndDeleteCharacters) {
  EXPECT_EQ(quote(std::string("\x01\x7f\t", 3), true), "\"\\u0001\\u007f\\t\"");
  EXPECT_EQ(quote(std::string("\x01\x7f", 2), false), "\"\\u0001\x7f\"");
}

TEST(JsonText, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(quote("a\xff"
                  "b",
                  true),
            "\"a\\ufffdb\"");
  EXPECT_EQ(quote("a\xff"
                  "b",
                  false),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

// Plain runs are looked at eight bytes at a time: a character that needs escaping or
// re-encoding must be found wherever it stands in a word, also several in one word and at the
// end of a text shorter than a word.
TEST(JsonText, EveryCharacterNeedingALookIsFoundWhereverItStands) {
  const std::string specials[] = {
      "\"", "\\", std::string(1, '\0'), "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xf0\x9f\x98\x80", "\xff", "\"\"", " ~"};
  const std::string plain = "abcdefghijklmnopqrstuvwx";
  for (const auto& special : specials) {
    for (std::size_t length : {std::size_t{0}, std::size_t{5}, plain.size()}) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text = plain.substr(0, length);
        text.insert(at, special);
        const Json value(text);
        const auto replace = Json::error_handler_t::replace;
        ASSERT_EQ(compact(value), value.dump(-1, ' ', false, replace)) << at << " in " << length;
        ASSERT_EQ(quote(text, true), value.dump(-1, ' ', true, replace)) << at << " in " << length;
      }
    }
  }
}

TEST(JsonText, NumbersAsJsonWritesThem) {
  EXPECT_EQ(compact(Json::parse("[1.0, 0.1, 1e16, -0, 12345678901234]")), "[1.0,0.1,1e+16,0,12345678901234]");
  // Whole numbers at the ends of their ranges, signed and unsigned, as the library itself prints them.
  const Json limits = {INT64_MIN, INT64_MAX, UINT64_MAX, 0, -1, std::uint64_t{0}, true, false, nullptr};
  EXPECT_EQ(compact(limits), limits.dump());
}

// Numbers with a fraction or an exponent, at the edges and from random bit patterns, as the
// library's serializer writes them ("null" for what is not finite).
TEST(JsonText, RealsAsTheLibraryWritesThem) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.5,
                                0.1,
                                1e16,
                                1e-7,
                                123456.789,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 bits(20261217);
  for (int i = 0; i < 100000; ++i) values.push_back(std::bit_cast<double>(bits()));
  for (const double value : values) {
    const Json number(value);
    ASSERT_EQ(compact(number), number.dump()) << value;
  }
}

// Texts mixing plain runs with every kind of character that is escaped or re-encoded give, in
// each form, what the library writes when asked for the same escaping.
TEST(JsonText, TextsAsTheLibraryEscapesThem) {
  const std::string texts[] = {"",
                               "plain",
                               "\"lead",
                               "trail\\",
                               "mid\"dle\\and\\\"both",
                               std::string("ctl\x01\x1f.\x7f", 7),
                               "tab\there\nnew\rline\b\f",
                               "\xc3\xa9t\xc3\xa9 \xe2\x82\xac 100 \xf0\x9f\x98\x80!",
                               "C:\\Suites\\My.suite\\Results\\Run 1"};
  for (const auto& text : texts) {
    EXPECT_EQ(compact(Json(text)), Json(text).dump()) << text;
    EXPECT_EQ(quote(text, true), Json(text).dump(-1, ' ', true)) << text;
  }
}

}  // namespace
}  // namespace qor::json
