// The authenticated client's transport stack over a scripted API and token endpoint: a fresh
// token on every attempt, one renewal after a 401, and the cached clients of the factories.
#include "iam/auth/authenticated_client.hpp"
#include "iam/auth/client_factories.hpp"
#include "iam/auth/unexpected_status.hpp"
#include "scripted_transport.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace auth_client_test {

const std::string TOKEN_URL = "http://kc:4652/auth/realms/qor/protocol/openid-connect/token";

// The default of 300 seconds is far from expiry, so a test that uses it sees a new token only when
// something forces a renewal.
std::string token_set(const std::string& access, int expires_in = 300) {
  return json::compact({{"access_token", access}, {"expires_in", expires_in}});
}

// Holds both scripted ends of the conversation. The client made by client() keeps a pointer to
// this object in its sleep function, so an Api has to stay in place and outlive its clients.
struct Api {
  std::shared_ptr<test::ScriptedTransport> token_endpoint = std::make_shared<test::ScriptedTransport>();
  std::shared_ptr<test::ScriptedTransport> api = std::make_shared<test::ScriptedTransport>();
  std::vector<double> waits;

  // The token endpoint hands out t1, t2, ... valid for expires_in seconds.
  explicit Api(int expires_in = 300) {
    std::vector<HttpResponse> replies;
    // The number in a token counts the token requests so far: "Bearer t2" in a header proves that
    // the endpoint had been asked twice by then.
    for (int i = 1; i <= 20; ++i) replies.push_back(test::reply(200, token_set("t" + std::to_string(i), expires_in)));
    token_endpoint->script(replies);
  }
  // Each call makes a new manager, but all of them draw on the same token endpoint and so on the
  // same numbering.
  std::shared_ptr<TokenManager> manager() const {
    return TokenManager::client_credentials_grant(
        "svc", "secret",
        {.config = AuthConfig::from_token_url(TOKEN_URL), .realm = "qor", .http_args = {.transport = token_endpoint}});
  }
  AuthClient client() {
    // The sleep function records the wait and returns at once, so retry tests take no real time.
    // The scripted API lies beneath the retries and the renewal, which is why sent() lists each
    // attempt and not just each call.
    return AuthClient("http://api.test/v1", manager(),
                      {.http_args = {.sleep = [this](utils::Seconds wait) { waits.push_back(wait.count()); },
                                     .base_transport = api}});
  }
  std::vector<std::string> authorizations() const {
    std::vector<std::string> out;
    // A request without the header adds an empty string, which keeps the list at one entry for
    // each request sent.
    for (const auto& request : api->sent()) out.push_back(request.headers.get("Authorization").value_or(""));
    return out;
  }
};

TEST(AuthClient, A401IsFollowedByOneRenewalForTheAllowedMethods) {
  for (const char* method : {"GET", "PUT", "POST", "DELETE"}) {
    Api api;
    // The 401 makes the client fetch t2 and repeat the request, and the caller sees only the 200.
    // The token endpoint is asked twice: once for the first attempt and once for the renewal.
    api.api->script({test::reply(401), test::reply(200, "done")});
    auto client = api.client();
    const auto reply = client.get_http_client()->request(method, "/things/1");
    EXPECT_EQ(reply.status_code, 200) << method;
    EXPECT_EQ(api.authorizations(), (std::vector<std::string>{"Bearer t1", "Bearer t2"})) << method;
    EXPECT_EQ(api.token_endpoint->sent().size(), 2u) << method;
    EXPECT_EQ(api.api->sent()[1].url, "http://api.test/v1/things/1");
  }
}

TEST(AuthClient, OtherMethodsAndASecond401GoBackAsTheyAre) {
  Api patch;
  // The 200 is there to be left unused: had PATCH been repeated, the caller would have received it
  // in place of the 401.
  patch.api->script({test::reply(401), test::reply(200)});
  auto client = patch.client();
  EXPECT_EQ(client.get_http_client()->request("PATCH", "/things/1").status_code, 401);
  EXPECT_EQ(patch.api->sent().size(), 1u);
  EXPECT_EQ(patch.token_endpoint->sent().size(), 1u);

  Api twice;
  // One scripted reply answers both attempts, so the repeated request meets a 401 as well. That
  // second 401 is returned, and no t3 is ever asked for.
  twice.api->script({test::reply(401)});
  auto second = twice.client();
  EXPECT_EQ(second.get_http_client()->request("PUT", "/things/1").status_code, 401);
  EXPECT_EQ(twice.authorizations(), (std::vector<std::string>{"Bearer t1", "Bearer t2"}));
}

TEST(AuthClient, EveryRetriedAttemptTakesItsTokenAnew) {
  Api api(10);  // tokens within 20 seconds of expiry: each attempt asks for a new one
  // A 503 is retried after a wait, first 0.5 and then 1.0 seconds, so three attempts mean two
  // waits. With ten seconds of life each token is already stale at the next attempt, which moves
  // the header from t1 to t3.
  api.api->script({test::reply(503), test::reply(503), test::reply(200)});
  auto client = api.client();
  EXPECT_EQ(client.get_http_client()->get("/things").status_code, 200);
  EXPECT_EQ(api.authorizations(), (std::vector<std::string>{"Bearer t1", "Bearer t2", "Bearer t3"}));
  EXPECT_EQ(api.waits, (std::vector<double>{0.5, 1.0}));
}

TEST(AuthClient, AFailedRenewalReachesTheCaller) {
  Api api;
  // Takes the place of the twenty replies set up by the constructor. The first request still gets
  // t1, and it is the renewal after the API's 401 that is turned down.
  api.token_endpoint->script(
      {test::reply(200, token_set("t1")), test::reply(401, R"({"error":"unauthorized_client"})")});
  api.api->script({test::reply(401)});
  auto client = api.client();
  // The failure of the token endpoint is thrown; the API's own 401 is not returned in its stead.
  EXPECT_THROW(client.get_http_client()->request("DELETE", "/things/1"), UnexpectedStatus);
}

TEST(AuthClient, CopiesKeepTheTokenManagerAndTheStack) {
  Api api;
  api.api->script({test::reply(401), test::reply(200)});
  const AuthClient original = api.client();
  // Both calls return a new client and leave the const original alone. The request below goes
  // through a 401 first, so the second entry in sent() shows that the added header and the timeout
  // also survive the renewal.
  const AuthClient copy = original.with_headers({{"X-Trace", "7"}}).with_timeout(utils::Seconds(3));
  EXPECT_EQ(copy.token_manager(), original.token_manager());
  EXPECT_TRUE(copy.raise_on_unexpected_status());
  EXPECT_EQ(copy.get_http_client()->request("POST", "/things").status_code, 200);
  const auto sent = api.api->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].headers.get("X-Trace"), "7");
  EXPECT_EQ(sent[1].headers.get("Authorization"), "Bearer t2");
  EXPECT_EQ(sent[1].timeout, utils::Seconds(3));
}

TEST(AuthenticatedClient, AFixedTokenGoesIntoItsHeader) {
  // The token header takes a token, a prefix and a header name, and the last two default to
  // "Bearer" and "Authorization". An empty prefix gives the bare token, without a leading space.
  const struct {
    TokenHeader header;
    const char* name;
    const char* value;
  } cases[] = {
      {{"abc"}, "Authorization", "Bearer abc"},
      {{"abc", "Token"}, "Authorization", "Token abc"},
      {{"abc", ""}, "Authorization", "abc"},
      {{"abc", "Bearer", "X-Api-Key"}, "X-Api-Key", "Bearer abc"},
  };
  for (const auto& c : cases) {
    auto api = std::make_shared<test::ScriptedTransport>();
    AuthenticatedClient client("http://api.test", c.header, {.http_args = {.transport = api}});
    client.get_http_client()->get("/x");
    EXPECT_EQ(api->sent().at(0).headers.get(c.name), c.value);
  }
}

TEST(ClientFactories, EachFactoryMakesItsClientOnce) {
  Api api;
  KeycloakHttpClientFactory factory(api.manager());
  // Comparing addresses shows that the second call returns the same object and not an equal new
  // one.
  EXPECT_EQ(&factory.auth_client(), &factory.auth_client());
  EXPECT_EQ(&factory.no_auth_client(), &factory.no_auth_client());
  // Derived from the manager's token URL by cutting it before "/realms".
  EXPECT_EQ(factory.server_url(), "http://kc:4652/auth");
  EXPECT_EQ(factory.auth_client().base_url(), "http://kc:4652/auth");
  EXPECT_EQ(factory.auth_client().token_manager(), factory.token_manager());
  EXPECT_TRUE(factory.no_auth_client().raise_on_unexpected_status());

  // No scripted transport is passed, because this part only inspects the manager and sends no
  // request.
  const auto made = KeycloakHttpClientFactory::client_credentials_grant(
      "svc", "secret", {.config = AuthConfig::from_token_url(TOKEN_URL), .realm = "qor"});
  EXPECT_EQ(made.token_manager()->credentials().client_id(), "svc");
  EXPECT_EQ(made.token_manager()->grant_type(), "client_credentials");
}

}  // namespace auth_client_test
}  // namespace qor::iam
