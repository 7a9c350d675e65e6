/*
 * Checks the steps that turn a result map into text: cleanDictForJSON changes RunDate members into
 * texts in place, result_map_json builds JSON in member order, and encode_result writes it as
 * URL-safe base64. DateTime and Binary values have no JSON form, so a map with a run date must be
 * cleaned before it is encoded.
 */
#include "agent/encoded_result.hpp"

#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace qor::agent {
namespace {

using xmlrpc::Array;
using xmlrpc::DateTime;
using xmlrpc::Nil;
using xmlrpc::Struct;

// Expected texts come from Python: base64.urlsafe_b64encode(json.dumps(value).encode()).
TEST(EncodeResult, IsUrlSafeBase64OfTheSpacedAsciiJson) {
  EXPECT_EQ(encode_result(Struct{}), "e30=");
  EXPECT_EQ(encode_result(Struct{{"Output", "ok"}}), "eyJPdXRwdXQiOiAib2sifQ==");
  const Struct map{{"b", 1}, {"a", Array{true, Nil{}, 1.5}}, {"\xC3\xA9", "\xF0\x9F\x98\x80"}, {"s", "?\?>>"}};
  EXPECT_EQ(encode_result(map),
            "eyJiIjogMSwgImEiOiBbdHJ1ZSwgbnVsbCwgMS41XSwgIlx1MDBlOSI6ICJcdWQ4M2RcdWRlMDAiLCAicyI6ICI_Pz4-In0=");
}

TEST(EncodeResult, ValuesWithoutJsonFormFail) {
  EXPECT_THROW(encode_result(Struct{{"When", DateTime{"20240501T13:02:03"}}}), xmlrpc::NoJsonForm);
  EXPECT_THROW(encode_result(Struct{{"Data", xmlrpc::Binary{"\x01"}}}), xmlrpc::NoJsonForm);
  EXPECT_THROW(result_map_json(Struct{{"R", Struct{{"When", DateTime{"x"}}}}}), xmlrpc::NoJsonForm);
}

TEST(ResultMapJson, KeepsMemberOrderAndNesting) {
  const auto json = result_map_json(Struct{{"z", 1}, {"Result", Struct{{"b", "x"}, {"a", Nil{}}}}});
  EXPECT_EQ(json::compact(json), R"({"z":1,"Result":{"b":"x","a":null}})");
}

TEST(CleanDictForJson, TurnsRunDatesIntoTextsThroughNestedStructsOnly) {
  Struct map{{"RunDate", DateTime{"20240501T13:02:03"}},
             {"Result", Struct{{"RunDate", DateTime{"20240502T08:00:00"}}, {"Runs", 2}}},
             {"Deep", Struct{{"Deeper", Struct{{"RunDate", 7}}}}},
             {"Other", "RunDate"}};
  cleanDictForJSON(map);
  EXPECT_EQ(json::compact(result_map_json(map)),
            R"({"RunDate":"20240501T13:02:03","Result":{"RunDate":"20240502T08:00:00","Runs":2},)"
            R"("Deep":{"Deeper":{"RunDate":"7"}},"Other":"RunDate"})");

  // Structs inside an array are not reached, so the DateTime stays and encoding still throws.
  Struct in_array{{"List", Array{Struct{{"RunDate", DateTime{"20240501T13:02:03"}}}}}};
  cleanDictForJSON(in_array);
  EXPECT_THROW(encode_result(in_array), xmlrpc::NoJsonForm);
}

}  // namespace
}  // namespace qor::agent
