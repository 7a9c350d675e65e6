/*
 * Pins down the JSON text of the reply builders and the cases in which they stay silent or throw.
 * Two tables drive the parameterized tests: a row pairs a request message with a builder or a
 * value and the text expected back, and the requests are shared constants that differ in whether
 * deferred and tavDriveMsgIdent are present. Plain tests at the end cover values without a length
 * and members that are missing or of the wrong type.
 */
#include "agent/replies.hpp"

#include <gtest/gtest.h>

namespace qor::agent {
namespace replies_test {

using json::Json;

// The exact text, so that member order is checked too.
std::string text_of(const Json& value) {
  return json::compact(value);
}

struct ShapeCase {
  const char* name;
  Json message;
  // A plain function pointer, so the builders with their differing parameters are wrapped below in
  // functions that take the message alone.
  Json (*build)(const Json& message);
  const char* expected;
};

class ReplyShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ReplyShapes, HaveTheirMembersInOrder) {
  const ShapeCase& c = GetParam();
  EXPECT_EQ(text_of(c.build(c.message)), c.expected);
}

Json keyed(const Json& m) {
  return keyed_reply(m, "result", "ZW5j");
}
Json general(const Json& m) {
  return general_reply(m, "ZW5j", Json{{"a.png", Json::object()}});
}
Json empty_text(const Json& m) {
  return empty_general_reply(m, "");
}
Json empty_list(const Json& m) {
  return empty_general_reply(m, Json::array());
}

// The ident is text in one message and a number in another, so the expected replies show it echoed
// with its type unchanged.
const Json WITH_DEFERRED = Json::parse(R"({"cmd":"x","deferred":{"k":[1]},"tavDriveMsgIdent":"id-9"})");
const Json PLAIN = Json::parse(R"({"cmd":"x","tavDriveMsgIdent":7})");
const Json NO_IDENT = Json::parse(R"({"cmd":"x"})");
const Json NULL_DEFERRED = Json::parse(R"({"cmd":"x","deferred":null})");

INSTANTIATE_TEST_SUITE_P(
    , ReplyShapes,
    ::testing::Values(
        ShapeCase{"keyed_plain", PLAIN, keyed, R"({"result":"ZW5j","tavDriveMsgIdent":7})"},
        ShapeCase{"keyed_deferred", WITH_DEFERRED, keyed,
                  R"({"deferred":{"k":[1]},"tavDriveMsgIdent":"id-9","result":"ZW5j"})"},
        ShapeCase{"keyed_without_ident_echoes_zero", NO_IDENT, keyed, R"({"result":"ZW5j","tavDriveMsgIdent":0})"},
        ShapeCase{"keyed_null_deferred_counts_as_present", NULL_DEFERRED, keyed,
                  R"({"deferred":null,"tavDriveMsgIdent":0,"result":"ZW5j"})"},
        ShapeCase{"general_never_carries_deferred", WITH_DEFERRED, general,
                  R"({"msg":"ZW5j","tavDriveMsgIdent":"id-9","images":{"a.png":{}}})"},
        ShapeCase{"empty_general_plain", PLAIN, empty_text, R"({"msg":"No data here","tavDriveMsgIdent":7})"},
        ShapeCase{"empty_general_deferred_carries_the_empty_result", WITH_DEFERRED, empty_list,
                  R"({"deferred":{"k":[1]},"tavDriveMsgIdent":"id-9","msg":[]})"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct ActionCase {
  const char* name;
  Json message;
  Json value;
  const char* expected;  // nullptr: no reply
};

class ActionReplies : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ActionReplies, AnswerOrStaySilent) {
  const ActionCase& c = GetParam();
  const auto reply = action_reply(c.message, c.value);
  if (!c.expected) {
    // The streamed text is evaluated only when the check fails, which is when reply holds a value
    // to dereference.
    EXPECT_FALSE(reply.has_value()) << text_of(*reply);
  } else {
    // ASSERT, not EXPECT, because the next line dereferences reply.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(text_of(*reply), c.expected);
  }
}

// The prefix keeps this suite, Replies/ActionReplies, apart from the plain TEST suite
// ActionReplies below: gtest fails tests that share a suite name but use different fixture
// classes.
INSTANTIATE_TEST_SUITE_P(
    Replies, ActionReplies,
    ::testing::Values(ActionCase{"list_plain", PLAIN, Json::array({1}), R"({"msg":[1],"tavDriveMsgIdent":7})"},
                      ActionCase{"empty_list_no_reply", PLAIN, Json::array(), nullptr},
                      ActionCase{"empty_text_no_reply", PLAIN, "", nullptr},
                      ActionCase{"empty_object_no_reply", PLAIN, Json::object(), nullptr},
                      ActionCase{"text_plain", PLAIN, "abc", R"({"msg":"abc","tavDriveMsgIdent":7})"},
                      ActionCase{"empty_list_deferred", WITH_DEFERRED, Json::array(),
                                 R"({"deferred":{"k":[1]},"tavDriveMsgIdent":"id-9","results":[]})"},
                      ActionCase{"object_deferred", WITH_DEFERRED, Json{{"result", "success"}},
                                 R"({"deferred":{"k":[1]},"tavDriveMsgIdent":"id-9","results":{"result":"success"}})"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The plain form needs the length to tell an empty result, which gets no reply, from one to send;
// a number or null has none.
TEST(ActionReplies, AValueWithoutLengthIsAFailureOfTheMessage) {
  EXPECT_THROW(action_reply(PLAIN, 5), MessageError);
  EXPECT_THROW(action_reply(PLAIN, nullptr), MessageError);
  EXPECT_NO_THROW(action_reply(WITH_DEFERRED, 5));  // the deferred form does not look at the length
}

TEST(MessageMembers, MissingOrMistypedMembersAreMessageErrors) {
  const Json message = Json::parse(R"({"arg":{"path":3},"n":null})");
  EXPECT_THROW(member(message, "absent"), MessageError);
  EXPECT_THROW(member(Json::array(), "arg"), MessageError);
  EXPECT_THROW(text_member(message["arg"], "path"), MessageError);
  EXPECT_THROW(text_member(message, "arg"), MessageError);
  // A null member counts as present: member() throws for a missing key, not for a null value.
  EXPECT_EQ(member(message, "n"), nullptr);
  EXPECT_EQ(text_member(Json{{"p", "x"}}, "p"), "x");
}

}  // namespace replies_test
}  // namespace qor::agent
