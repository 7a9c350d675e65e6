// A service's token check over the sandbox's realm while the realm rotates its signing key:
// tokens of the new key pass once the key set has been fetched again, and the key set is not
// fetched for tokens that name a known key or cannot be read.
#include "iam/auth/iam_exception.hpp"
#include "iam/auth/token_encoding.hpp"
#include "iam/auth/token_manager.hpp"
#include "running_sandbox.hpp"

#include <gtest/gtest.h>

namespace qor::test {
namespace {

std::string new_token(const RunningSandbox& sandbox) {
  auto config = iam::AuthConfig::from_token_url(sandbox.token_url());
  const auto realm = config.KEYCLOAK_REALM;
  return iam::TokenManager::client_credentials_grant(CLIENT_ID, CLIENT_SECRET, {.config = config, .realm = realm})
      ->access_token();
}

std::string outcome(const iam::TokenEncoding& encoding, const std::string& token) {
  try {
    encoding.decode_token(token);
    return "accepted";
  } catch (const iam::AuthenticationException& error) {
    return error.detail().value_or("");
  }
}

TEST(KeyRotation, TokensOfTheRealmsNewKeyPassAfterOneMoreFetchOfTheKeySet) {
  RunningSandbox sandbox;
  const std::string certs = "/realms/" + REALM + "/protocol/openid-connect/certs";
  // The key set is fetched again at most once a minute: the test's clock passes that minute.
  double now = 1000;
  const iam::TokenEncoding encoding(
      nullptr, iam::AuthConfig::build(sandbox.url(), REALM, std::nullopt, sandbox.url() + "/realms/" + REALM),
      std::nullopt, {}, {.clock = [&now] { return now; }});

  const std::string before = new_token(sandbox);
  EXPECT_EQ(outcome(encoding, before), "accepted");
  EXPECT_EQ(outcome(encoding, "not.a.token"), "token is invalid");
  EXPECT_EQ(sandbox.requests(certs).size(), 1u);

  sandbox.configure_identity({{"rotate_key", true}});
  const std::string after = new_token(sandbox);
  EXPECT_EQ(outcome(encoding, after), "token is invalid") << "within the minute of the last fetch";
  EXPECT_EQ(sandbox.requests(certs).size(), 1u);
  now += 61;
  EXPECT_EQ(outcome(encoding, after), "accepted");
  EXPECT_EQ(outcome(encoding, after), "accepted");
  EXPECT_EQ(sandbox.requests(certs).size(), 2u) << "one fetch for the new key id";

  // The sandbox's own services check with the new key too.
  const auto session = utils::create_requests_session();
  EXPECT_EQ(session->get(sandbox.url() + "/ai/auth", {{"Authorization", "Bearer " + after}}).status_code, 200);
  EXPECT_EQ(session->get(sandbox.url() + "/ai/auth", {{"Authorization", "Bearer " + before}}).status_code, 401);
}

}  // namespace
}  // namespace qor::test
