// Where TokenEncoding's key comes from: the configuration (no request ever), else the realm's
// key set, fetched once and kept, and fetched again as long as it gives no usable key (after the
// short while a failed fetch is remembered).
#include "iam/auth/iam_exception.hpp"
#include "iam/auth/token_encoding.hpp"
#include "realm_keys.hpp"
#include "scripted_transport.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "utils/http_error.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace {

struct KeySetEndpoint {
  qor::test::EnvGuard environment;
  std::shared_ptr<test::ScriptedTransport> transport = std::make_shared<test::ScriptedTransport>();
  AuthConfig config = [this] {
    environment.unset("KEYCLOAK_PUBLIC_KEY");
    return AuthConfig::build("http://kc:4652/auth", "qor", std::nullopt, test::ISSUER);
  }();
  std::shared_ptr<double> now = std::make_shared<double>(1000);

  TokenEncoding encoding() const {
    return TokenEncoding(nullptr, config, 7.5, {.http_args = {.transport = transport}},
                         {.clock = [now = now] { return *now; }});
  }
  // Beyond the time a failed fetch is remembered.
  void forget_failures() const { *now += 11; }
};

json::Json key_set(json::Json jwk) {
  return json::Json{{"keys", json::Json::array({std::move(jwk)})}};
}

json::Json realm_jwk(const char* use = "sig", const char* alg = "RS256") {
  json::Json jwk{{"kid", "k1"}, {"alg", alg}, {"use", use}};
  jwk.update(test::realm_key().public_jwk());
  return jwk;
}

std::string detail_of(const TokenEncoding& encoding, const std::string& token) {
  try {
    encoding.decode_token(token);
    return "accepted";
  } catch (const AuthenticationException& error) {
    return error.detail().value_or("");
  }
}

TEST(SigningKeyFetch, AConfiguredPublicKeyMeansNoRequest) {
  auto transport = std::make_shared<test::ScriptedTransport>();
  const TokenEncoding encoding(nullptr, test::trusting_config(), std::nullopt, {.http_args = {.transport = transport}});
  EXPECT_EQ(detail_of(encoding, create_rs256_token(test::realm_token())), "accepted");
  EXPECT_EQ(detail_of(encoding, "garbage"), "token is invalid");
  EXPECT_TRUE(transport->sent().empty());
}

TEST(SigningKeyFetch, TheKeySetIsFetchedOnceAndKept) {
  KeySetEndpoint endpoint;
  endpoint.transport->script({test::reply(200, json::compact(key_set(realm_jwk())))});
  const TokenEncoding encoding = endpoint.encoding();
  EXPECT_TRUE(endpoint.transport->sent().empty());  // nothing before the first need
  for (int i = 0; i < 3; ++i) EXPECT_EQ(detail_of(encoding, create_rs256_token(test::realm_token())), "accepted");

  const auto sent = endpoint.transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].url, "http://kc:4652/auth/realms/qor/protocol/openid-connect/certs");
  EXPECT_EQ(sent[0].headers.get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].timeout, utils::Seconds(7.5));
}

TEST(SigningKeyFetch, TheFirstUsableKeyOfTheSetIsTaken) {
  KeySetEndpoint endpoint;
  json::Json other{{"kid", "k0"}, {"alg", "RS256"}, {"use", "sig"}};
  other.update(test::other_key().public_jwk());
  const json::Json keys{{"keys", {realm_jwk("enc"), json::Json{{"kty", "EC"}}, realm_jwk(), other}}};
  endpoint.transport->script({test::reply(200, json::compact(keys))});
  EXPECT_EQ(detail_of(endpoint.encoding(), create_rs256_token(test::realm_token())), "accepted");
}

TEST(SigningKeyFetch, AKeySetWithoutUsableKeyFailsEveryVerificationAndIsFetchedAgainLater) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"key for encryption", json::compact(key_set(realm_jwk("enc")))},
      {"key for RS512", json::compact(key_set(realm_jwk("sig", "RS512")))},
      {"no keys", R"({"keys": []})"},
      {"keys not a list", R"({"keys": {"kty": "RSA"}})"},
      {"not JSON", "<html>maintenance</html>"},
      {"numbers that make no key",
       json::compact(key_set({{"kty", "RSA"}, {"alg", "RS256"}, {"use", "sig"}, {"n", "AQAB"}, {"e", "Ag"}}))},
  };
  for (const auto& c : cases) {
    KeySetEndpoint endpoint;
    endpoint.transport->script({test::reply(200, c.body)});
    qor::test::LogCapture log;
    const TokenEncoding encoding = endpoint.encoding();
    EXPECT_EQ(detail_of(encoding, create_rs256_token(test::realm_token())), "token is invalid") << c.name;
    EXPECT_EQ(detail_of(encoding, create_rs256_token(test::realm_token())), "token is invalid") << c.name;
    EXPECT_EQ(endpoint.transport->sent().size(), 1u) << c.name << ": the failure is remembered";
    endpoint.forget_failures();
    EXPECT_EQ(detail_of(encoding, create_rs256_token(test::realm_token())), "token is invalid") << c.name;
    EXPECT_EQ(endpoint.transport->sent().size(), 2u) << c.name;
    EXPECT_TRUE(log.contains("Failed to get Keycloak public key")) << c.name;
  }
}

TEST(SigningKeyFetch, AFailedFetchIsPassedOnAsItIsAndTriedAgainLater) {
  KeySetEndpoint endpoint;
  endpoint.transport->script({test::reply(404, "{}"), test::reply(200, json::compact(key_set(realm_jwk())))});
  qor::test::LogCapture log;
  const TokenEncoding encoding = endpoint.encoding();
  const std::string token = create_rs256_token(test::realm_token());
  EXPECT_THROW(encoding.decode_token(token), utils::HttpError);
  EXPECT_TRUE(log.contains("Failed to get Keycloak public key"));
  EXPECT_TRUE(log.contains("Token verification failed: 404 Client Error"));
  EXPECT_FALSE(log.contains(token));
  EXPECT_THROW(encoding.decode_token(token), utils::HttpError) << "remembered";
  EXPECT_EQ(endpoint.transport->sent().size(), 1u);
  endpoint.forget_failures();
  EXPECT_EQ(detail_of(encoding, token), "accepted");
}

}  // namespace
}  // namespace qor::iam
