/*
 * Builds each identity error type directly from a status and optional text, then compares its
 * accessors and its what() text with literals. The texts are matched in full, line breaks
 * included, so a change of wording or spacing in any message tested here fails a test.
 */
#include "iam/auth/api_client_error.hpp"
#include "iam/auth/iam_exception.hpp"
#include "iam/auth/unexpected_status.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace {

TEST(ApiClientError, StandardPhraseAndDescription) {
  const ApiClientError error(404);
  EXPECT_EQ(error.status_code(), 404);
  EXPECT_EQ(error.status().phrase, "Not Found");
  EXPECT_EQ(error.description(), "Nothing matches the given URI");
  EXPECT_STREQ(error.what(), "Status code: 404 - Not Found\n\nDescription: \nNothing matches the given URI");
}

// The two bytes C3 A9 form a valid "é" and stay, while FF and FE can begin no UTF-8 sequence and
// are left out of what() without a replacement character.
TEST(ApiClientError, GivenDescriptionAndContentWithUndecodableBytesDropped) {
  const ApiClientError error(utils::http_status(409), "Asset exists", std::string("caf\xC3\xA9 \xFF\xFEok"));
  EXPECT_STREQ(error.what(), "Status code: 409 - Conflict\n\nDescription: \nAsset exists\nResponse content:\ncafé ok");
}

TEST(UnexpectedStatus, MessageHoldsStatusAndBody) {
  const UnexpectedStatus error(400, std::string("{\"error\":\"invalid_grant\"}\x80"));
  EXPECT_EQ(error.status_code(), 400);
  EXPECT_STREQ(error.what(), "Unexpected status code: 400\n\nResponse content:\n{\"error\":\"invalid_grant\"}");
  EXPECT_EQ(error.content().back(), '\x80');  // the raw body is kept
}

TEST(IamException, StatusTitleDetail) {
  const IamException plain;
  EXPECT_EQ(plain.status(), 400);
  EXPECT_FALSE(plain.title().has_value());
  const AuthenticationException failure(401, "Authentication Failure", "token has expired");
  EXPECT_EQ(failure.status(), 401);
  EXPECT_STREQ(failure.what(), "Authentication Failure: token has expired");
}

}  // namespace
}  // namespace qor::iam
