#include "base/json_text.hpp"

#include <gtest/gtest.h>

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

TEST(JsonText, NumbersAsJsonWritesThem) {
  EXPECT_EQ(compact(Json::parse("[1.0, 0.1, 1e16, -0, 12345678901234]")), "[1.0,0.1,1e+16,0,12345678901234]");
}

}  // namespace
}  // namespace qor::json
