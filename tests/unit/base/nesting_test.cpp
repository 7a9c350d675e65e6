// Deep nesting from outside never reaches the stack's end: the JSON reader refuses it, and every
// walker (the JSON writers, the XML-RPC conversions and text forms) stops at the same depth.
#include "base/nesting.hpp"
#include "base/json_reader.hpp"
#include "base/json_text.hpp"
#include "base/xmlrpc_codec.hpp"
#include "base/xmlrpc_value.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qor {
namespace {

using json::Json;

// A depth of 2 around "1" gives "[[1]]"; with nothing inside, the innermost array is empty.
std::string nested_arrays(std::size_t depth, std::string_view inside = "") {
  return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

// Built by the library's own reader, which is not recursive.
Json deep_json(std::size_t depth) {
  // parse_bounded could not be used here, as it refuses the very depths that the writers must be
  // shown to refuse by themselves.
  return Json::parse(nested_arrays(depth));
}

// Builds from the inside out in a loop: a depth of 2 with structs gives {m: {m: 1}}. The number in
// the middle adds no level, so the depth counts containers only.
xmlrpc::Value deep_value(std::size_t depth, bool structs) {
  xmlrpc::Value value = 1;
  for (std::size_t i = 0; i < depth; ++i) {
    if (structs) {
      xmlrpc::Struct map;
      // Moving hands the nested value on, where a copy would walk through everything built so far
      // on each turn.
      map.set("m", std::move(value));
      value = std::move(map);
    } else {
      xmlrpc::Array array;
      array.push_back(std::move(value));
      value = std::move(array);
    }
  }
  return value;
}

TEST(JsonReader, RefusesNestingDeeperThanTheLimit) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // Arrays and objects count alike: MAX_NESTING - 1 arrays around one object are just at the
  // limit, and one more array is too many. In the cases that begin with "a", the object and its
  // array use two levels, which leaves MAX_NESTING - 2 for the rest. Brackets inside a string do
  // not count.
  const Case cases[] = {
      {nested_arrays(MAX_NESTING), true},
      {nested_arrays(MAX_NESTING + 1), false},
      {nested_arrays(32000), false},  // 64 KB: once a crash of the agent
      {std::string(MAX_NESTING - 1, '[') + R"({"a":1})" + std::string(MAX_NESTING - 1, ']'), true},
      {std::string(MAX_NESTING, '[') + R"({"a":1})" + std::string(MAX_NESTING, ']'), false},
      {R"({"a": [)" + nested_arrays(MAX_NESTING - 2) + "]}", true},
      {R"({"a": [)" + nested_arrays(MAX_NESTING - 1) + "]}", false},
      {R"(["[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["])", true},  // text, not nesting
      {"not json", false},
      {"[1] [2]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_EQ(json::parse_bounded(c.text), Json::parse(c.text)) << c.text.substr(0, 80);
    } else {
      // Nesting that is too deep is reported with the same exception type as malformed text, so a
      // caller needs only one handler for both.
      EXPECT_THROW(json::parse_bounded(c.text), Json::parse_error) << c.text.substr(0, 80);
    }
  }
}

TEST(JsonWriters, WriteUpToTheLimitAndRefuseDeeper) {
  const std::function<std::string(const Json&)> writers[] = {json::compact, json::indented, json::indented_tight,
                                                             json::spaced_ascii};
  const Json deepest = deep_json(MAX_NESTING);
  const Json too_deep = deep_json(MAX_NESTING + 1);
  for (const auto& write : writers) {
    // Reading the text back shows that the deepest accepted value is written whole, whichever
    // layout the writer uses.
    EXPECT_EQ(Json::parse(write(deepest)), deepest);
    EXPECT_THROW(write(too_deep), NestingTooDeep);
  }
  EXPECT_THROW(json::indented_tight_with(Json{{"a", too_deep}}, Json::object()), NestingTooDeep);
  // Each level takes a line two characters longer than the one before: nine levels fill 90
  // characters and the tenth passes 100, so the writer ends there and never meets the depth limit.
  EXPECT_EQ(json::indented_prefix(deep_json(30000), 100).size(), 100u);  // stops before the depth matters
}

// What one log line shows: the start of the indented form, written no further than that.
TEST(JsonWriters, IndentedPrefixIsTheStartOfTheIndentedForm) {
  const Json small = Json::parse(R"({"a":[1,{"b":"ü"}],"c":null})");
  const std::string whole = json::indented(small);
  // The lengths include nothing at all, one short of the whole, the exact size and more than there
  // is, where the whole text comes back without padding.
  for (std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{17}, whole.size() - 1, whole.size(), whole.size() + 10})
    EXPECT_EQ(json::indented_prefix(small, length), whole.substr(0, length)) << length;

  // 300 arrays nested 200 deep: 120 KB of text, some 24 MB when indented.
  std::string text = "[";
  // Each element is 200 opening brackets, a 1 and 200 closing ones, so 401 characters. Indented,
  // its 400 bracket lines average some 200 spaces each.
  for (int i = 0; i < 300; ++i) text += (i ? "," : "") + nested_arrays(200, "1");
  text += "]";
  const Json wide = Json::parse(text);
  const std::string shown = json::indented_prefix(wide, 10000);
  EXPECT_EQ(shown.size(), 10000u);
  EXPECT_EQ(shown.substr(0, 12), "[\n  [\n    [\n");
}

TEST(XmlRpcWalkers, StopAtTheLimit) {
  for (const bool structs : {false, true}) {
    const xmlrpc::Value deepest = deep_value(MAX_NESTING, structs);
    const xmlrpc::Value too_deep = deep_value(MAX_NESTING + 1, structs);
    EXPECT_NO_THROW(xmlrpc::to_text(deepest));
    // The round trip needs both directions to accept the limit: a reader stricter than the writer
    // would refuse documents that the writer produces.
    EXPECT_EQ(xmlrpc::parse_response(xmlrpc::response_document(deepest)), deepest);
    EXPECT_EQ(xmlrpc::from_json(xmlrpc::to_json(deepest)), deepest);
    EXPECT_THROW(xmlrpc::to_text(too_deep), NestingTooDeep);
    EXPECT_THROW(xmlrpc::to_repr(too_deep), NestingTooDeep);
    EXPECT_THROW(xmlrpc::to_json(too_deep), NestingTooDeep);
    EXPECT_THROW(xmlrpc::response_document(too_deep), NestingTooDeep);
    EXPECT_THROW(xmlrpc::call_document("m", xmlrpc::Array{too_deep}), NestingTooDeep);
    xmlrpc::Struct holder;
    // Here the value sits one level further down, inside the struct that spaced_ascii_json takes.
    holder.set("v", too_deep);
    EXPECT_THROW(xmlrpc::spaced_ascii_json(holder), NestingTooDeep);
  }
  EXPECT_NO_THROW(xmlrpc::from_json(deep_json(MAX_NESTING)));
  EXPECT_THROW(xmlrpc::from_json(deep_json(MAX_NESTING + 1)), NestingTooDeep);
  // Far past the limit the answer is the same exception, as the walk ends at the limit however
  // much deeper the value goes.
  EXPECT_THROW(xmlrpc::from_json(deep_json(32000)), NestingTooDeep);
}

}  // namespace
}  // namespace qor
