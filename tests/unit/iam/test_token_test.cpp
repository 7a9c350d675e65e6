// The tokens made for tests and stand-ins: the identity service's claim layout and role rules.
#include "iam/auth/test_token.hpp"
#include "iam/auth/jwt.hpp"
#include "realm_keys.hpp"
#include "support/env_guard.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace {

// No key is passed here: the token is only split, so a test can read the claims of a draft
// whatever their times or issuer are.
json::Json claims_of(const TokenDraft& draft) {
  return split_jwt(create_rs256_token(draft)).payload;
}

TEST(TestToken, ClaimsComeInTheIdentityServicesLayout) {
  TokenDraft draft = test::realm_token("alice");
  // The fraction shows that times are cut, not rounded: 1700000000.7 gives iat 1700000000 and, 60
  // seconds later, exp 1700000060. Rounding would give ...001 and ...061.
  draft.issue_time = 1700000000.7;
  draft.duration = 60;
  draft.groups = {"g-1"};
  draft.resource_access = {{"qor", {{"roles", {"qor:asset:view"}}}}};
  draft.key_id = "k1";
  const std::string token = create_rs256_token(draft);
  const JwtParts parts = split_jwt(token);
  EXPECT_EQ(parts.header, (json::Json{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "k1"}}));

  // The names are collected in the order of the payload and compared as a list, so a claim that
  // moves fails the test as much as one that is missing or added.
  std::vector<std::string> names;
  for (const auto& [name, value] : parts.payload.items()) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"jti", "exp", "iat", "iss", "aud", "azp", "scope", "typ", "preferred_username",
                                      "groups", "sub", "realm_access", "resource_access"}));
  const json::Json& claims = parts.payload;
  EXPECT_EQ(claims["iat"], 1700000000);
  EXPECT_EQ(claims["exp"], 1700000060);
  EXPECT_EQ(claims["iss"], test::ISSUER);
  EXPECT_EQ(claims["aud"], json::Json::array({"qor"}));
  EXPECT_EQ(claims["azp"], "qor:user_agent:web");
  EXPECT_EQ(claims["scope"], "profile email openid");
  EXPECT_EQ(claims["typ"], "Bearer");
  EXPECT_EQ(claims["preferred_username"], "alice");
  EXPECT_EQ(claims["resource_access"], draft.resource_access);
  EXPECT_NE(claims["jti"], claims["sub"]);  // both fresh random UUIDs
  // Two drafts made the same way still get different ids, so jti cannot be derived from the
  // content of the draft.
  EXPECT_NE(claims_of(test::realm_token())["jti"], claims_of(test::realm_token())["jti"]);
  // The time is given because the token lives only from 1700000000 to 1700000060; against the real
  // clock it would have expired.
  EXPECT_NO_THROW(verify_jwt(token, test::realm_key(), {.issuer = test::ISSUER, .now = 1700000001}));
}

TEST(TestToken, RealmRolesFollowTheKindOfToken) {
  // Starts from a new draft on each call, so a flag set for one expectation does not reach the
  // next.
  const auto with = [](auto change) {
    TokenDraft draft = test::realm_token();
    change(draft);
    return claims_of(draft)["realm_access"]["roles"].get<std::vector<std::string>>();
  };
  using Roles = std::vector<std::string>;
  // Both roles are expected in every token below, ahead of the role that depends on the kind.
  const Roles base{"offline_access", "uma_authorization"};
  const auto plus = [&](Roles more) {
    Roles all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  EXPECT_EQ(with([](TokenDraft&) {}), plus({"qor:user"}));
  EXPECT_EQ(with([](TokenDraft& s) { s.is_admin = true; }), plus({"qor:admin"}));
  // The service flag wins over the admin flag: qor:admin does not appear although both are set.
  EXPECT_EQ(with([](TokenDraft& s) { s.is_service = true, s.is_admin = true; }),
            plus({"realm_role:qor:service_account"}));
  // An agent gets its own role and the service account role too, without is_service being set; the
  // same holds for an API client.
  EXPECT_EQ(with([](TokenDraft& s) { s.is_agent = true; }),
            plus({"realm_role:qor:qor_agent", "realm_role:qor:service_account"}));
  EXPECT_EQ(with([](TokenDraft& s) { s.is_api_client = true; }),
            plus({"realm_role:qor:api_client", "realm_role:qor:service_account"}));
  // Given roles come first and keep their order. The second qor:viewer is dropped, offline_access
  // is not added again, and then the missing uma_authorization and the role of the kind follow.
  EXPECT_EQ(with([](TokenDraft& s) {
              s.realm_access = {{"roles", {"qor:viewer", "offline_access", "qor:viewer"}}};
            }),
            (Roles{"qor:viewer", "offline_access", "uma_authorization", "qor:user"}));
}

TEST(TestToken, WithoutPrivateKeyNothingIsSigned) {
  qor::test::EnvGuard environment;
  // Cleared so that a key from the environment cannot stand in for the one the draft lacks.
  environment.unset("KEYCLOAK_PRIVATE_KEY");
  TokenDraft draft = test::realm_token();
  draft.private_key = std::nullopt;
  draft.config = AuthConfig::build("http://kc:4652/auth", "qor");
  EXPECT_THROW(create_rs256_token(draft), std::invalid_argument);
  // A public key is a key but cannot sign, which is reported differently from having no key at
  // all.
  draft.private_key = test::realm_key().public_pem();
  EXPECT_THROW(create_rs256_token(draft), InvalidKeyError);
  // The key is now in the config and the draft's own is cleared below, so signing can only succeed
  // with the config's key.
  draft.config = AuthConfig::build("http://kc:4652/auth", "qor", std::nullopt, std::nullopt, std::nullopt,
                                   test::realm_key().private_pem());
  draft.private_key = std::nullopt;
  EXPECT_NO_THROW(create_rs256_token(draft));
}

}  // namespace
}  // namespace qor::iam
