// Authentication with the identity service's user information, and access-control lists, with
// scripted services and caches on a test clock.
#include "iam/policy/policy_enforcement.hpp"
#include "base/uuid.hpp"
#include "iam/auth/iam_exception.hpp"
#include "iam/auth/jwt.hpp"
#include "iam/policy/policy_errors.hpp"
#include "realm_keys.hpp"
#include "scripted_transport.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// enforcer() does not pass this address among its options, as it does ACL_ENDPOINT; the tests
// compare it with the request that was sent.
const std::string USERINFO_URL = "http://kc:4652/auth/realms/qor/protocol/openid-connect/userinfo";
const std::string ACL_ENDPOINT = "http://acl.test/acl";

// The scripted surroundings of one test. Both caches hold a clock that captures this, and
// enforcers get the caches' plain addresses, so a Services object must stay where it was built and
// outlive its enforcers. cache_settings has to be declared before the caches, which are
// initialised from it in member order.
struct Services {
  qor::test::EnvGuard environment;
  std::shared_ptr<test::ScriptedTransport> transport = std::make_shared<test::ScriptedTransport>();
  // Moves only when a test adds to it, so expiry can be checked to the second without waiting.
  SteadyTime now{};
  CacheSettings cache_settings{.max_size = 16, .ttl_seconds = 300};
  UserInfoCache userinfo{cache_settings, [this] { return now; }};
  AclCache acl{cache_settings, [this] { return now; }};

  // A value left in the environment of the test run would switch off the lookups that most of
  // these tests count.
  Services() { environment.unset("PEP_USERINFO_DISABLED"); }

  // Every call makes a new enforcer on the same transport and caches, so answers cached through
  // one are there for the next made from the same Services.
  PolicyEnforcement enforcer() {
    return PolicyEnforcement(std::make_shared<const TokenEncoding>(nullptr, test::trusting_config()),
                             {.client_options = {.http_args = {.transport = transport}},
                              .acl_endpoint = ACL_ENDPOINT,
                              .userinfo_cache = &userinfo,
                              .acl_cache = &acl});
  }
  // The addresses requested so far. Its size tells how often the caches could not answer, as an
  // answer from a cache sends nothing.
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& request : transport->sent()) out.push_back(request.url);
    return out;
  }
};

// A realm token without role claims, as an identity service that leaves them to user-info issues.
std::string token_without_roles(std::optional<std::string> jti = uuid::uuid4()) {
  // The claims use now_seconds(), not Services::now: moving the test clock ages cached entries and
  // leaves the token's own times alone.
  const auto now = static_cast<long long>(now_seconds());
  json::Json claims{{"exp", now + 600}, {"iat", now},   {"iss", test::ISSUER},          {"aud", "qor"},
                    {"azp", "web"},     {"sub", "u-1"}, {"preferred_username", "alice"}};
  // With std::nullopt the claim is missing altogether. The default argument is evaluated at each
  // call, so two plain calls give tokens with different jti values.
  if (jti) claims["jti"] = *jti;
  return sign_jwt(claims, test::realm_key());
}

// The name differs from the token's "alice" so that a test can tell which source won, and the role
// and group appear only here.
std::string userinfo_reply() {
  return R"({"sub": "u-1", "preferred_username": "alice.b", "realm_access": {"roles": ["qor:user"]},
             "groups": ["g-7"]})";
}

// No reply is scripted: the user role has to come from the token itself, and the empty list of
// requests proves that nobody was asked.
TEST(Authenticate, TokensWithRolesNeedNoUserInformation) {
  Services services;
  const auto enforcer = services.enforcer();
  const std::string token = create_rs256_token(test::realm_token("alice"));
  const AuthToken authenticated = enforcer.authenticate(token);
  EXPECT_EQ(authenticated.token(), token);
  EXPECT_TRUE(authenticated.has_user_role());
  EXPECT_TRUE(services.transport->sent().empty());
}

TEST(Authenticate, UserInformationIsFetchedOncePerTokenWithinTheCacheLifetime) {
  Services services;
  services.transport->script({test::reply(200, userinfo_reply())});
  const auto enforcer = services.enforcer();
  const std::string token = token_without_roles();

  const AuthToken first = enforcer.authenticate(token);
  EXPECT_EQ(first.preferred_username(), "alice.b");  // the reply's values win
  EXPECT_TRUE(first.has_user_role());
  EXPECT_EQ(first.groups(), std::vector<std::string>{"g-7"});
  EXPECT_EQ(enforcer.authenticate(token).preferred_username(), "alice.b");
  ASSERT_EQ(services.urls(), std::vector<std::string>{USERINFO_URL});
  const auto sent = services.transport->sent().at(0);
  EXPECT_EQ(sent.headers.get("Authorization"), "Bearer " + token);
  EXPECT_EQ(sent.headers.get("Content-Type"), "application/json");

  // The entry was stored at 0 s with a lifetime of 300 s. At 299 s it still answers and the count
  // stays 1; at exactly 300 s it has expired and a second request goes out.
  services.now += std::chrono::seconds(299);
  enforcer.authenticate(token);
  EXPECT_EQ(services.urls().size(), 1u);
  services.now += std::chrono::seconds(1);
  enforcer.authenticate(token);
  EXPECT_EQ(services.urls().size(), 2u);
  // The subject is the same "u-1", yet the answer stored for the first token is not used.
  enforcer.authenticate(token_without_roles());  // another jti
  EXPECT_EQ(services.urls().size(), 3u);
}

// The two tokens have the same subject and name but get different replies, the second without
// roles. Were the first answer kept for tokens lacking a jti, the second token would wrongly show
// the user role.
TEST(Authenticate, TokensWithoutJtiShareNoCachedUserInformation) {
  Services services;
  services.transport->script({test::reply(200, userinfo_reply()), test::reply(200, R"({"sub": "u-2"})")});
  const auto enforcer = services.enforcer();
  EXPECT_TRUE(enforcer.authenticate(token_without_roles(std::nullopt)).has_user_role());
  EXPECT_FALSE(enforcer.authenticate(token_without_roles(std::nullopt)).has_user_role());
  EXPECT_EQ(services.urls().size(), 2u);
}

TEST(Authenticate, UserInformationThatCannotBeHadIsForbidden) {
  // An error status, JSON that is not an object, and text that is not JSON all end in the same
  // exception, so the caller cannot tell them apart.
  for (const auto& reply : {test::reply(500, "{}"), test::reply(200, "[]"), test::reply(200, "not json")}) {
    Services services;
    services.transport->script({reply});
    qor::test::LogCapture log;
    try {
      services.enforcer().authenticate(token_without_roles());
      ADD_FAILURE() << reply.status_code << " " << reply.body;
    } catch (const FailedToRetrieveRolesException& error) {
      EXPECT_EQ(error.status(), 403);
      EXPECT_EQ(error.title(), "Forbidden");
      EXPECT_EQ(error.detail(), "Failed to retrieve associated roles");
    }
  }
  // The address that failed goes to the log, while the exception's detail keeps its general
  // wording.
  Services services;
  services.transport->script({test::reply(500, "{}")});
  qor::test::LogCapture log;
  EXPECT_THROW(services.enforcer().authenticate(token_without_roles()), FailedToRetrieveRolesException);
  EXPECT_TRUE(log.contains("Error getting url: " + USERINFO_URL));
}

TEST(Authenticate, UserInformationCanBeSwitchedOff) {
  Services services;
  // This must follow the construction of Services, whose constructor unsets the variable. The
  // token is then accepted without a lookup, though it carries no roles.
  services.environment.set("PEP_USERINFO_DISABLED", "1");
  const AuthToken token = services.enforcer().authenticate(token_without_roles());
  EXPECT_FALSE(token.is_human());
  EXPECT_TRUE(services.transport->sent().empty());
}

TEST(Authenticate, RefusalsOfTheToken) {
  Services services;
  const auto enforcer = services.enforcer();
  // Turns the outcome into text: "accepted", or the detail of the refusal. Other exception types
  // pass through, which is why the call without any token below has its own try block.
  const auto detail = [&](const std::string& token, std::vector<std::string> audience = {}) -> std::string {
    try {
      enforcer.authenticate(token, nullptr, audience);
      return "accepted";
    } catch (const AuthenticationException& error) {
      return error.detail().value_or("");
    }
  };
  EXPECT_EQ(detail("a.b.c"), "token is invalid");
  TokenDraft draft = test::realm_token();
  draft.audience = "generator";
  // An empty audience list means no audience check, so "generator" passes here, and the same draft
  // is refused once {"qor"} is demanded.
  EXPECT_EQ(detail(create_rs256_token(draft)), "accepted");
  EXPECT_EQ(detail(create_rs256_token(draft), {"qor"}), "token is invalid");
  draft.extra_claims = {{"preferred_username", 42}};  // genuine, but no access token's shape
  // The draft still names "generator", which was accepted above without an audience list, so the
  // numeric user name is what causes this refusal.
  EXPECT_EQ(detail(create_rs256_token(draft)), "token is invalid");
  try {
    // Giving neither a token nor a manager is a mistake of the calling code, reported as
    // std::invalid_argument and not as a failed authentication.
    enforcer.authenticate(std::nullopt);
    ADD_FAILURE();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "either a token or a token_manager must be provided to PolicyEnforcement.authenticate");
  }
}

TEST(Authenticate, ATokenManagersTokenIsTaken) {
  Services services;
  // The manager fetches its token over a transport of its own, so its request does not mix with
  // those of the enforcer, for which nothing is scripted.
  auto token_endpoint = std::make_shared<test::ScriptedTransport>();
  const std::string token = create_rs256_token(test::realm_token("svc"));
  token_endpoint->script({test::reply(200, json::compact({{"access_token", token}, {"expires_in", 300}}))});
  auto manager = TokenManager::client_credentials_grant(
      "svc", "secret", {.config = test::trusting_config(), .realm = "qor", .http_args = {.transport = token_endpoint}});
  EXPECT_EQ(services.enforcer().authenticate(std::nullopt, manager).token(), token);
}

// A match is an entry whose principal_uuid equals the token's sub or one of its groups. In the
// third case "u-1" stands under another name and 5 is no object, so neither grants access.
TEST(AclCheck, TheListMustNameTheUserOrOneOfItsGroups) {
  const struct {
    const char* list;
    bool expected;
  } cases[] = {
      {R"([{"principal_uuid": "someone"}, {"principal_uuid": "u-1"}])", true},
      {R"([{"principal_uuid": "g-2"}])", true},
      {R"([{"principal_uuid": "someone"}, {"other": "u-1"}, 5])", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    // Fresh services and a new jti for each case keep an earlier verdict from being served out of
    // the cache.
    Services services;
    services.transport->script({test::reply(200, c.list)});
    const AuthToken token({.preferred_username = "alice",
                           .iss = test::ISSUER,
                           .sub = "u-1",
                           .groups = {"g-1", "g-2"},
                           .jti = uuid::uuid4(),
                           .token = "encoded"});
    EXPECT_EQ(services.enforcer().has_acl_access("models/m-1", token, "FULL"), c.expected) << c.list;
    // The action is given as "FULL" but appears in lower case as the last part of the path.
    ASSERT_EQ(services.urls(), std::vector<std::string>{ACL_ENDPOINT + "/models/m-1/full"});
    EXPECT_EQ(services.transport->sent()[0].headers.get("Authorization"), "Bearer encoded");
  }
}

TEST(AclCheck, ATokenThatMayBypassListsAsksNoList) {
  Services services;
  // The token has no subject or groups to find in a list, so access can come only from its role
  // under "qor".
  const AuthToken token({.iss = test::ISSUER, .resource_access = {{"qor", {{"roles", {"qor:acl:override"}}}}}});
  EXPECT_TRUE(services.enforcer().has_acl_access("models/m-1", token));
  EXPECT_TRUE(services.transport->sent().empty());
}

// A "no" caused by a failure is stored like a real one, so access stays refused for up to 300 s
// after the list service recovers.
TEST(AclCheck, AFailingListServiceMeansNoAndTheNoIsCachedUntilItExpires) {
  Services services;
  services.transport->script({test::reply(500, "down")});
  const auto enforcer = services.enforcer();
  const AuthToken token({.preferred_username = "alice", .iss = test::ISSUER, .sub = "u-1", .jti = "j-acl"});
  qor::test::LogCapture log;
  EXPECT_FALSE(enforcer.has_acl_access("models/m-1", token));
  EXPECT_TRUE(log.contains("failed to retrieve or analyze ACL for resource models/m-1"));
  // The call names no action; the "/full" in the logged resource shows the default.
  EXPECT_TRUE(log.contains("User(username='alice') does not have ACL access to: Resource('models/m-1/full')"));

  services.transport->script({test::reply(200, R"([{"principal_uuid": "u-1"}])")});
  // The service would now say yes, but at 299 s the stored "no" still answers and the count stays
  // 1. The "view" question has its own entry and makes it 2; at 300 s the first entry has expired,
  // and asking again makes it 3.
  services.now += std::chrono::seconds(299);
  EXPECT_FALSE(enforcer.has_acl_access("models/m-1", token));
  EXPECT_EQ(services.urls().size(), 1u);
  EXPECT_TRUE(enforcer.has_acl_access("models/m-1", token, "view"));  // another action: asked
  services.now += std::chrono::seconds(1);
  EXPECT_TRUE(enforcer.has_acl_access("models/m-1", token));
  EXPECT_EQ(services.urls().size(), 3u);
}

TEST(AclCheck, AnEncodedTokenIsVerifiedFirst) {
  Services services;
  services.transport->script({test::reply(200, R"([{"principal_uuid": "g-9"}])")});
  TokenDraft draft = test::realm_token();
  // The list names only "g-9", so a yes shows that the groups were read from the encoded token.
  draft.groups = {"g-9"};
  draft.audience = "generator";  // no audience check here
  EXPECT_TRUE(services.enforcer().jwt_has_acl_access("models/m-1", create_rs256_token(draft)));
  // A token that fails verification throws; it does not come back as a plain "no".
  EXPECT_THROW(services.enforcer().jwt_has_acl_access("models/m-1", "a.b.c"), AuthenticationException);
}

// Unset variables give 1024 entries and 300 s, and so do values that cannot be used, such as
// "many" or "-5". For PEP_CACHE_DISABLED an empty value counts as switching off, while "0" leaves
// the cache on.
TEST(PolicyCaches, SettingsComeFromTheEnvironment) {
  const struct {
    Environment env;
    std::size_t max_size;
    double ttl;
    bool disabled;
  } cases[] = {
      {{}, 1024, 300, false},
      {{{"PEP_CACHE_MAX_SIZE", "10"}, {"PEP_CACHE_TTL", "60"}, {"PEP_CACHE_DISABLED", "0"}}, 10, 60, false},
      {{{"PEP_CACHE_DISABLED", "1"}}, 1024, 300, true},
      {{{"PEP_CACHE_DISABLED", ""}}, 1024, 300, true},
      {{{"PEP_CACHE_MAX_SIZE", "many"}, {"PEP_CACHE_TTL", "-5"}}, 1024, 300, false},
  };
  for (const auto& c : cases) {
    // The variables are handed in as a map, so the test does not depend on the environment it runs
    // in.
    const CacheSettings settings = pep_cache_settings(&c.env);
    EXPECT_EQ(settings.max_size, c.max_size);
    EXPECT_EQ(settings.ttl_seconds, c.ttl);
    EXPECT_EQ(settings.disabled, c.disabled);
  }
}

}  // namespace
}  // namespace qor::iam
