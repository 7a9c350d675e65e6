/*
 * Tests how HTTP answers become records. The status decides first whether there is a record to
 * read, then the body is parsed, and a body that does not fit raises
 * ResponseDeserializationException naming the expected type, with the detail kept as its cause.
 * answer builds responses in memory, and deserialization_failure turns the exception into a text
 * that can be compared.
 */
#include "asset_manager/client/response_readers.hpp"

#include "base/exception_chain.hpp"

#include <gtest/gtest.h>

namespace qor::assets {
namespace response_readers_test {

const std::string LOCK_JSON = R"({"asset_name":"Login.suite","user":"tester","created":"2024-05-01T10:00:00+00:00",)"
                              R"("last_accessed":"2024-05-01T10:00:00+00:00","expires":"2024-05-01T11:00:00+00:00"})";
// The asset holds only a name and an id; its other fields rely on their defaults.
const std::string VERSION_ANSWER =
    R"({"name":"version-1","url":"/a/v1","created":"2024-05-01T10:00:00+00:00","user":"tester",)"
    R"("asset":{"name":"Login.suite","id":"3fa85f64-5717-4562-b3fc-2c963f66afa6"}})";

utils::HttpResponse answer(int status, std::string body) {
  utils::HttpResponse response;
  response.status_code = status;
  response.body = std::move(body);
  return response;
}

// Returns the exception's message, or "no failure" if read returns normally, so a missing
// exception shows up as a plain text mismatch. Other exception types pass through and fail the
// test.
template <class F>
std::string deserialization_failure(F&& read) {
  try {
    read();
  } catch (const ResponseDeserializationException& error) {
    return error.what();
  }
  return "no failure";
}

TEST(DeserializeResponse, RecordOn200And201NothingOnOtherSuccess) {
  EXPECT_EQ(deserialize_response<Version>(answer(200, VERSION_ANSWER))->name, "version-1");
  EXPECT_EQ(deserialize_response<Version>(answer(201, VERSION_ANSWER))->url, "/a/v1");
  EXPECT_FALSE(deserialize_response<Version>(answer(204, "")));
  // The body would parse, yet 202 gives no record: only 200 and 201 are read.
  EXPECT_FALSE(deserialize_response<Version>(answer(202, VERSION_ANSWER)));
}

TEST(DeserializeResponse, BadBodiesNameTheExpectedRecord) {
  const std::vector<std::string> bodies{
      "<html><body>Bad Gateway</body></html>",                                                          // not JSON
      "[]",                                                                                             // not an object
      R"({"name":"","url":"/a/v1","created":"2024-05-01T10:00:00Z","user":"u","asset":{"name":"A"}})",  // empty name
      R"({"name":"v","url":"a/v1","created":"2024-05-01T10:00:00Z","user":"u","asset":{"name":"A"}})",  // url rule
      R"({"name":"v","url":"/a/v1","user":"u","asset":{"name":"A"}})",  // required key missing
  };
  // The message is the same for each kind of fault, from HTML to a missing key, and so does not
  // reveal which rule was broken.
  for (const auto& body : bodies) {
    EXPECT_EQ(deserialization_failure([&] { deserialize_response<Version>(answer(200, body)); }),
              "API response couldn't be parsed into Version")
        << body;
  }
}

TEST(DeserializeResponse, TheCauseSaysWhatWasWrong) {
  try {
    deserialize_response<Version>(answer(200, R"({"name":"v"})"));
    FAIL();
  } catch (const ResponseDeserializationException&) {
    // This must run inside the handler, because std::current_exception is null outside one.
    // Element 0 is the exception caught here and element 1 its cause.
    const auto chain = exception_chain(std::current_exception());
    // Guards the access to chain[1] below.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_NE(exception_message(chain[1]).find("url"), std::string::npos) << exception_message(chain[1]);
  }
}

TEST(DeserializeLock, TheLockAnswerIsEncodedTwice) {
  // Wrapping the text in a Json makes a JSON string of it instead of parsing it, and compact then
  // quotes and escapes it. The body is thus a JSON string whose content is itself JSON.
  const std::string twice = json::compact(json::Json(LOCK_JSON));
  const auto lock = deserialize_double_encoded_response<Lock>(answer(200, twice));
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->asset_name, "Login.suite");
  EXPECT_EQ(lock->user, "tester");

  // A plain object fails because the outer layer must be a string. In the next check the outer
  // layer is fine but its content is not JSON.
  EXPECT_EQ(deserialization_failure([&] { deserialize_double_encoded_response<Lock>(answer(200, LOCK_JSON)); }),
            "API response couldn't be parsed into Lock");
  EXPECT_EQ(deserialization_failure([&] { deserialize_double_encoded_response<Lock>(answer(200, R"("not json")")); }),
            "API response couldn't be parsed into Lock");
  EXPECT_FALSE(deserialize_double_encoded_response<Lock>(answer(204, "")));
  // The details request answers the plain object.
  EXPECT_EQ(deserialize_response<Lock>(answer(200, LOCK_JSON))->user, "tester");
}

TEST(DeserializeList, ArraysOnlyOn200) {
  EXPECT_EQ(deserialize_response_list<Version>(answer(200, "[" + VERSION_ANSWER + "," + VERSION_ANSWER + "]")).size(),
            2u);
  EXPECT_TRUE(deserialize_response_list<Version>(answer(200, "[]")).empty());
  // A valid body of the wrong shape gives an empty list, not an exception, so a caller cannot tell
  // it from an empty result.
  EXPECT_TRUE(deserialize_response_list<Version>(answer(200, VERSION_ANSWER)).empty());  // an object, not a list
  EXPECT_TRUE(deserialize_response_list<Version>(answer(204, "")).empty());
  // Lists are read on 200 alone, whereas the reader for single records also accepts 201.
  EXPECT_TRUE(deserialize_response_list<Version>(answer(201, "[" + VERSION_ANSWER + "]")).empty());
  // The first element is good, but the empty object after it fails the whole list.
  EXPECT_EQ(
      deserialization_failure([&] { deserialize_response_list<Version>(answer(200, "[" + VERSION_ANSWER + ",{}]")); }),
      "API response couldn't be parsed into Version");
  EXPECT_EQ(deserialization_failure([&] { deserialize_response_list<Version>(answer(200, "[oops")); }),
            "API response couldn't be parsed into Version");
}

TEST(RequireRecord, ASuccessWithoutRecordNamesWhatWasMissing) {
  EXPECT_EQ(require_record<Version>(deserialize_response<Version>(answer(200, VERSION_ANSWER)), "version-1").name,
            "version-1");
  // An empty optional is no error until a caller insists on a record. The second argument says
  // what was wanted and goes into the message.
  EXPECT_EQ(deserialization_failure([] { require_record<Version>(std::nullopt, "the latest version of asset A"); }),
            "The server's answer for the latest version of asset A holds no Version");
}

TEST(ResponseJson, TheValueUnchanged) {
  EXPECT_EQ(response_json(answer(200, R"({"b":1,"a":[true]})")), json::Json::parse(R"({"b":1,"a":[true]})"));
  // No record type is involved, so the message names JSON itself.
  EXPECT_EQ(deserialization_failure([&] { response_json(answer(200, "pong")); }),
            "API response couldn't be parsed into JSON");
}

}  // namespace response_readers_test
}  // namespace qor::assets
