// The login's token check against the sandbox: success, each way it fails and the wording of
// the nested errors, and that no secret or token ever reaches the log.
#include "iam/auth/token_verifier.hpp"
#include "base/exception_chain.hpp"
#include "base/log.hpp"
#include "running_sandbox.hpp"
#include "support/log_capture.hpp"
#include "utils/http_error.hpp"

#include <gtest/gtest.h>

namespace qor::test {
namespace {

using iam::obtain_keycloak_authenticator;

// The messages of the error chain, outermost first.
std::vector<std::string> failure_of(const std::function<void()>& login) {
  try {
    login();
  } catch (...) {
    // The chain has to be read inside the handler, since std::current_exception() is null once it
    // is left.
    std::vector<std::string> messages;
    for (const auto& link : exception_chain(std::current_exception())) messages.push_back(exception_message(link));
    return messages;
  }
  // The empty list makes the callers' size checks stop the test before they index into it.
  ADD_FAILURE() << "no failure";
  return {};
}

// Appears twice in a chain of three: as the middle message, and after "Failed to verify token: "
// in the outermost one.
const std::string OBTAIN_FAILED = "Failed to obtain token for agent with id: [" + CLIENT_ID + "]";

TEST(TokenVerifier, LoginGivesAManagerWhoseTokenTheServerAccepted) {
  RunningSandbox sandbox({"--space", "aaaaaaaa-0000-4000-a000-000000000001:Zeta", "--space",
                          "910ba100-0000-4000-a000-000000000000:Shared space"});
  const auto manager =
      obtain_keycloak_authenticator(CLIENT_ID, CLIENT_SECRET, sandbox.token_url(), sandbox.url(), true, std::nullopt);
  const std::string token = manager->access_token();
  // The login and the access_token() call above share one grant: the manager comes back already
  // holding the token that was checked.
  EXPECT_EQ(sandbox.token_requests().size(), 1u);
  const auto checks = sandbox.requests("/ai/auth");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(header_of(checks[0], "Authorization"), "Bearer " + token);
  EXPECT_EQ(checks[0]["status"], 200);

  // What the login does next: the spaces, in the server's order.
  const auto spaces = utils::create_requests_session()->get(sandbox.url() + "/spaces/api/v1/spaces",
                                                            {{"Authorization", "Bearer " + manager->access_token()}});
  ASSERT_EQ(spaces.status_code, 200);
  const auto list = spaces.json();
  ASSERT_EQ(list.size(), 2u);
  // Sorting by name or by id would put "Shared space" (910ba100) before "Zeta" (aaaaaaaa), so Zeta
  // coming first shows that the given order is kept.
  EXPECT_EQ(list[0]["name"], "Zeta");
  EXPECT_EQ(list[1]["id"], "910ba100-0000-4000-a000-000000000000");
}

TEST(TokenVerifier, RefusedTokenIsReportedAsThreeNestedMessages) {
  RunningSandbox sandbox;
  // The token grant itself succeeds; the 401 comes from the check that follows it.
  sandbox.add_fault({{"path", "/ai/auth"}, {"status", 401}});
  EXPECT_EQ(failure_of([&] {
              obtain_keycloak_authenticator(CLIENT_ID, CLIENT_SECRET, sandbox.token_url(), sandbox.url(), true, {});
            }),
            (std::vector<std::string>{"Failed to verify token: " + OBTAIN_FAILED, OBTAIN_FAILED, "Invalid token"}));
}

TEST(TokenVerifier, EachReasonStaysInTheCauseChain) {
  RunningSandbox sandbox;
  int closed_port = 0;
  {
    // Borrowed just for its port number: the block ends its life, so the address built from the
    // port should have no listener.
    RunningSandbox gone;
    closed_port = gone.port();
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port);
  // Only host_url, where the token is checked, varies between live and closed. The token URL is
  // the live sandbox's in every case, so the grant succeeds and the failure is the check's.
  struct Case {
    std::string name;
    std::optional<json::Json> fault;
    std::string secret;
    std::string host_url;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"endpoint missing", json::Json{{"path", "/ai/auth"}, {"status", 404}}, CLIENT_SECRET, sandbox.url(),
       "Auth endpoint not found"},
      {"server error", json::Json{{"path", "/ai/auth"}, {"status", 500}}, CLIENT_SECRET, sandbox.url(),
       "500 Server Error: Internal Server Error for url: " + sandbox.url() + "/ai/auth"},
      {"server unreachable", std::nullopt, CLIENT_SECRET, closed, "Unable to connect to server at " + closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault) sandbox.add_fault(*c.fault);
    const auto messages = failure_of([&] {
      obtain_keycloak_authenticator(CLIENT_ID, c.secret, sandbox.token_url(), c.host_url, false, std::nullopt);
    });
    // Stops before the indexing below if the chain has another length.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Failed to verify token: " + OBTAIN_FAILED);
    EXPECT_EQ(messages[2], c.reason);
  }
  // Here the grant is refused, not the check, yet the chain has the same three levels with the
  // endpoint's answer innermost.
  const auto refused = failure_of([&] {
    obtain_keycloak_authenticator(CLIENT_ID, "wrong", sandbox.token_url(), sandbox.url(), false, std::nullopt);
  });
  ASSERT_EQ(refused.size(), 3u);
  // Compared as a prefix because the message goes on with the content of the response.
  EXPECT_EQ(refused[2].rfind("Unexpected status code: 401", 0), 0u) << refused[2];
}

TEST(TokenVerifier, SettingsThatCannotBeBuiltAreReportedInTheirOwnWords) {
  RunningSandbox sandbox;
  const auto bad_url = failure_of([&] {
    obtain_keycloak_authenticator(CLIENT_ID, CLIENT_SECRET, sandbox.url() + "/auth/token", sandbox.url(), true, {});
  });
  // Two messages rather than three: an error in the settings is not wrapped in the "Failed to
  // obtain token" level, and the outermost message quotes it directly.
  ASSERT_EQ(bad_url.size(), 2u);
  EXPECT_EQ(bad_url[0], "Failed to verify token: " + bad_url[1]);
  EXPECT_NE(bad_url[1].find("/realms/"), std::string::npos);

  const auto bad_certificate = failure_of([&] {
    obtain_keycloak_authenticator(CLIENT_ID, CLIENT_SECRET, sandbox.token_url(), sandbox.url(), true, "no PEM here");
  });
  ASSERT_EQ(bad_certificate.size(), 2u);
  EXPECT_EQ(bad_certificate[0], "Failed to verify token: " + bad_certificate[1]);
  // Covers both attempts: the URL without a realm and the text that is no certificate each fail
  // before a token request or a check is sent.
  EXPECT_TRUE(sandbox.requests().empty());
}

TEST(TokenVerifier, NoSecretOrTokenEverReachesTheLog) {
  // With 19 seconds to live every token is stale on arrival, so each accessor below sends a
  // refresh of its own and the log has more chances to show a token.
  RunningSandbox sandbox({"--refresh-with-client-credentials", "--token-lifetime", "19"});
  // One failing answer makes the client retry, which brings the retry's log line into the text
  // searched below.
  sandbox.add_fault({{"path", "/realms/qor/protocol/openid-connect/certs"}, {"status", 503}});
  // Set up before the first login so that the lines about its credentials are captured too.
  LogCapture log;
  const auto manager =
      obtain_keycloak_authenticator(CLIENT_ID, CLIENT_SECRET, sandbox.token_url(), sandbox.url(), true, std::nullopt);
  std::vector<std::string> tokens{manager->access_token()};  // a short lifetime: this one refreshed
  tokens.push_back(manager->refresh_token().value());
  tokens.push_back(manager->id_token().value());
  // The sleep does nothing, so the wait is logged as usual but costs the test no time.
  iam::NoAuthClient(sandbox.url(), {.http_args = {.sleep = [](utils::Seconds) {}}})
      .get_http_client()
      ->get("/realms/qor/protocol/openid-connect/certs");
  EXPECT_THROW(
      obtain_keycloak_authenticator(CLIENT_ID, CLIENT_SECRET + "x", sandbox.token_url(), sandbox.url(), true, {}),
      iam::TokenValidationException);

  const std::string text = log.text();
  // The lines that must be present come first: they prove that the log was captured, without which
  // the searches for secrets would pass on an empty text.
  EXPECT_NE(text.find("Creating connection factory for credentials: client_id: '" + CLIENT_ID +
                      "', username: 'None', realm: 'qor', password: '[Not set]', client_secret: '[Sensitive]'."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Verifying token against server " + sandbox.url()), std::string::npos);
  EXPECT_NE(text.find("RetryTransportDecorator._handle_request_with_retry sleeping for 0.5"), std::string::npos);
  EXPECT_EQ(text.find(CLIENT_SECRET), std::string::npos);
  // These are the tokens of three separate refreshes: an access token, a refresh token and an id
  // token.
  for (const auto& token : tokens) EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(sandbox.token_requests().size(), 5u);  // grant, three refreshes, the refused grant
}

}  // namespace
}  // namespace qor::test
