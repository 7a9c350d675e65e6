#include "utils/http_message.hpp"
#include "utils/http_error.hpp"
#include "utils/http_status.hpp"

#include <gtest/gtest.h>

namespace qor::utils {
namespace {

TEST(Headers, NamesCompareWithoutCaseAndSetReplacesInPlace) {
  Headers headers{{"Accept", "a"}, {"X-One", "1"}};
  headers.add("x-one", "2");
  EXPECT_EQ(headers.get("X-ONE"), "1");
  headers.set("X-One", "3");  // replaces both, keeps the first place
  EXPECT_EQ(headers.fields(), (std::vector<Headers::Field>{{"Accept", "a"}, {"X-One", "3"}}));
  headers.merge(Headers{{"accept", "b"}, {"New", "n"}});
  EXPECT_EQ(headers.fields(), (std::vector<Headers::Field>{{"Accept", "b"}, {"X-One", "3"}, {"New", "n"}}));
  headers.remove("NEW");
  EXPECT_FALSE(headers.contains("new"));
}

TEST(HttpError, DescribesStatusKindReasonAndUrl) {
  struct Case {
    int status;
    std::string reason;
    std::string expected;
  };
  for (const auto& c :
       {Case{404, "Not Found", "404 Client Error: Not Found for url: http://h/ai/auth"},
        Case{500, "Internal Server Error", "500 Server Error: Internal Server Error for url: http://h/ai/auth"}}) {
    HttpResponse response{c.status, c.reason, {}, "body", "http://h/ai/auth"};
    try {
      response.raise_for_status();
      FAIL();
    } catch (const HttpError& error) {
      EXPECT_EQ(error.what(), c.expected);
      EXPECT_EQ(error.status_code(), c.status);
    }
  }
  EXPECT_NO_THROW((HttpResponse{399, "", {}, "", ""}.raise_for_status()));
}

TEST(HttpStatus, StandardPhrasesAndDescriptions) {
  EXPECT_EQ(http_status(404).phrase, "Not Found");
  EXPECT_EQ(http_status(404).description, "Nothing matches the given URI");
  EXPECT_EQ(http_status(503).phrase, "Service Unavailable");
  EXPECT_FALSE(http_status(599).known());
}

}  // namespace
}  // namespace qor::utils
