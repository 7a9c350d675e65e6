// The retrieval algorithm with a scripted token endpoint and a test clock; the behaviour
// against a real endpoint is covered by the integration tests.
#include "iam/auth/token_manager.hpp"
#include "scripted_transport.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace token_manager_test {

const std::string TOKEN_URL = "http://kc:4652/auth/realms/qor/protocol/openid-connect/token";

// Scripted endpoint and clock for one test. The manager's clock reads now through this object, so
// an Endpoint has to outlive its manager and stay where it is; the tests declare it first for that
// reason.
struct Endpoint {
  // Shared with the manager, so the test can read the sent requests afterwards.
  std::shared_ptr<test::ScriptedTransport> transport = std::make_shared<test::ScriptedTransport>();
  double now = 1000.0;

  std::shared_ptr<TokenManager> manager() {
    return TokenManager::client_credentials_grant("agent", "secret",
                                                  {.config = AuthConfig::from_token_url(TOKEN_URL),
                                                   .realm = "qor",
                                                   .http_args = {.transport = transport},
                                                   .clock = [this] { return now; }});
  }
  // The grant types in the order they were sent, read from the form bodies; this shows which path
  // the manager took.
  std::vector<std::string> grants() const {
    std::vector<std::string> out;
    for (const auto& request : transport->sent()) {
      const auto at = request.body.find("grant_type=");
      // 11 is the length of "grant_type=". If no '&' follows, find gives npos, the count becomes
      // huge and substr takes the rest of the body.
      out.push_back(request.body.substr(at + 11, request.body.find('&', at) - at - 11));
    }
    return out;
  }
};

// The lifetime is a double so that tests can send fractions and values far outside the integers.
std::string token_set(const std::string& access, double expires_in, bool with_refresh = false) {
  json::Json body{{"access_token", access}, {"expires_in", expires_in}};
  if (with_refresh) body["refresh_token"] = "refresh-" + access;
  return json::compact(body);
}

TEST(TokenManager, ExpiryIsRoundedAndTwentySecondsOfLeewayApply) {
  Endpoint endpoint;
  // Replies are used in order: "b" can only appear after a second request.
  endpoint.transport->script({test::reply(200, token_set("a", 60.4)), test::reply(200, token_set("b", 60))});
  const auto manager = endpoint.manager();
  EXPECT_EQ(manager->access_token(), "a");  // expires_at = round(1060.4) = 1060
  EXPECT_EQ(endpoint.transport->sent().at(0).url, TOKEN_URL);
  EXPECT_FALSE(endpoint.transport->sent().at(0).follow_redirects);
  // 1060 - 1039.5 - 20 leaves 0.5, just enough to keep the held token.
  endpoint.now = 1039.5;
  EXPECT_EQ(manager->access_token(), "a");
  endpoint.now = 1040.0;  // 1060 - 1040 - 20 is not above 0
  EXPECT_EQ(manager->access_token(), "b");
  EXPECT_FALSE(manager->id_token().has_value());
}

TEST(TokenManager, ALifetimeBeyondWholeSecondsCountsAsTheLongestOrShortest) {
  // Beyond what a whole number of seconds holds, in both directions.
  for (const double expires_in : {1e308, -1e308}) {
    Endpoint endpoint;
    endpoint.transport->script({test::reply(200, token_set("a", expires_in)), test::reply(200, token_set("b", 60))});
    const auto manager = endpoint.manager();
    // A token just fetched is handed out even when its lifetime is negative; the expiry counts
    // from the next call on.
    EXPECT_EQ(manager->access_token(), "a");
    // Far past any ordinary lifetime, but well within 64-bit seconds. The longest expiry is still
    // ahead of it and the shortest long past, so only the negative lifetime leads to "b".
    // Converting such doubles to an integer unclamped would be undefined.
    endpoint.now = 1e12;
    EXPECT_EQ(manager->access_token(), expires_in > 0 ? "a" : "b") << expires_in;
  }
}

TEST(TokenManager, EachSpentRefreshTextLeadsToANewGrant) {
  // Runs over the manager's own list, so a text added there is tested too.
  for (const auto text : TokenManager::VALID_REFRESH_FAILURES) {
    Endpoint endpoint;
    // The script follows the expected path: a grant with a refresh token, the refusal of that
    // refresh token, then a new grant.
    endpoint.transport->script(
        {test::reply(200, token_set("a", 300, true)),
         test::reply(400, R"({"error":"invalid_grant","error_description":")" + std::string(text) + "\"}"),
         test::reply(200, token_set("b", 300))});
    const auto manager = endpoint.manager();
    manager->access_token();
    // The token expires at 1300; at 1290 the leeway leaves -10, so it has to be renewed, and the
    // refresh token is tried first.
    endpoint.now += 290;
    EXPECT_EQ(manager->access_token(), "b");
    EXPECT_EQ(endpoint.grants(),
              (std::vector<std::string>{"client_credentials", "refresh_token", "client_credentials"}));
    // The second grant brought no refresh token, and the refused one must not remain.
    EXPECT_FALSE(manager->refresh_token().has_value());  // the whole store was replaced
  }
}

TEST(TokenManager, ConstructionChecks) {
  // Gives the text of the refusal, or "made" if construction succeeds, so a missing check shows up
  // as a plain text difference.
  const auto message = [](const std::function<void()>& make) -> std::string {
    try {
      make();
    } catch (const std::invalid_argument& error) {
      return error.what();
    }
    return "made";
  };
  EXPECT_EQ(message([] {
              TokenManager(Credentials::service("agent", "s", "qor"), "client_credentials",
                           {.config = AuthConfig(std::map<std::string, std::string>{{"KEYCLOAK_BASE_URL", ""}})});
            }),
            "KeycloakUrl.__init__ requires a non-empty url.");
  // Service credentials have no user name or password, which this grant needs. The message tells
  // an unset password from a set secret without showing the secret.
  EXPECT_EQ(message([] {
              TokenManager(Credentials::service("agent", "s", "qor"), "password",
                           {.config = AuthConfig::from_token_url(TOKEN_URL)});
            }),
            "Credentials client_id: 'agent', username: 'None', realm: 'qor', password: '[Not set]', client_secret: "
            "'[Sensitive]' are not suitable for grant_type password.");
  // A refresh token can only renew an earlier grant, so it is refused as the grant to start with.
  EXPECT_EQ(message([] {
              TokenManager(Credentials::service("agent", "s", "qor"), "refresh_token",
                           {.config = AuthConfig::from_token_url(TOKEN_URL)});
            }),
            "No token requester for grant_type refresh_token.");
}

TEST(TokenManager, EagerManagerUsesOneClientAndLogsOnlyMaskedCredentials) {
  auto transport = std::make_shared<test::ScriptedTransport>();
  transport->script({test::reply(200, token_set("eager-token-value", 300))});
  // Must exist before the manager, which already sends its request and may log while it is being
  // constructed.
  qor::test::LogCapture log;
  TokenManager manager(
      Credentials::service("agent", "s3cret", "qor"), "client_credentials",
      {.config = AuthConfig::from_token_url(TOKEN_URL), .lazy_init = false, .http_args = {.transport = transport}});
  // Counted before access_token is called: without lazy_init the constructor itself fetches the
  // token. The script has only this one reply, so the call below has to use the held token.
  EXPECT_EQ(transport->sent().size(), 1u);
  EXPECT_EQ(manager.access_token(), "eager-token-value");
  // Shows that the log was really captured; otherwise the two absences below would prove nothing.
  EXPECT_TRUE(log.contains("TokenManager.access_token.start"));
  EXPECT_FALSE(log.contains("s3cret"));
  EXPECT_FALSE(log.contains("eager-token-value"));
}

}  // namespace token_manager_test
}  // namespace qor::iam
