// The token manager against the sandbox's token endpoint: what it sends, when it asks again,
// refresh and its fallback, one request for many threads, and replies it cannot use.
#include "iam/auth/token_manager.hpp"
#include "iam/auth/iam_exception.hpp"
#include "iam/auth/token_verifier.hpp"
#include "running_sandbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

namespace qor::test {
namespace {

using iam::TokenManager;
using Fields = std::vector<std::pair<std::string, std::string>>;

// A clock the test moves; starts at the real time so that the sandbox's expiry and ours agree.
struct TestClock {
  // Atomic because the manager may read it from many threads. Moving it is a separate load and
  // store, so just one thread may move it at a time.
  std::atomic<double> now{static_cast<double>(std::time(nullptr))};
  // The returned function keeps a pointer to this clock, so the clock has to outlive the manager
  // that calls it. Tests therefore declare the clock before the manager.
  iam::Clock function() {
    return [this] { return now.load(); };
  }
};

// Makes a manager for the sandbox's own client. Without a clock it passes an empty function, and
// with lazy set to false the first grant runs inside this call, so a refused secret throws from
// here.
std::shared_ptr<TokenManager> client_credentials(const RunningSandbox& sandbox, TestClock* clock = nullptr,
                                                 bool lazy = true, const std::string& secret = CLIENT_SECRET) {
  auto config = iam::AuthConfig::from_token_url(sandbox.token_url());
  // Copied before config is moved below: the initializers run in order, so reading the realm from
  // config there would read a moved-from object.
  auto realm = config.KEYCLOAK_REALM;
  return TokenManager::client_credentials_grant(
      CLIENT_ID, secret,
      {.config = std::move(config), .realm = realm, .lazy_init = lazy, .clock = clock ? clock->function() : nullptr});
}

// Gives an empty string for a form without a grant_type, so such a request still takes its place
// in a list of grants and makes the comparison fail.
std::string grant_of(const json::Json& logged) {
  for (const auto& [name, value] : form_of(logged)) {
    if (name == "grant_type") return value;
  }
  return {};
}

TEST(TokenManager, FirstTokenIsOneFormPostWithTheFieldsInOrder) {
  RunningSandbox sandbox;
  const auto manager = client_credentials(sandbox);
  EXPECT_TRUE(sandbox.token_requests().empty());  // lazy: nothing until asked

  const std::string token = manager->access_token();
  const auto sent = sandbox.token_requests();
  ASSERT_EQ(sent.size(), 1u);
  // The whole list is compared, so a missing, extra, repeated or reordered field fails the test,
  // not just a wrong value.
  EXPECT_EQ(form_of(sent[0]), (Fields{{"client_id", CLIENT_ID},
                                      {"client_secret", CLIENT_SECRET},
                                      {"grant_type", "client_credentials"},
                                      {"scope", "openid"}}));
  EXPECT_EQ(header_of(sent[0], "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(header_of(sent[0], "Authorization"), "");
  EXPECT_NO_THROW(iam::verify_token(sandbox.netloc(), false, token));

  EXPECT_EQ(manager->access_token(), token);  // still valid: served from memory
  EXPECT_TRUE(manager->id_token().has_value());
  // Still one request after a second access_token() and an id_token(): both are answered from the
  // set that the first call fetched.
  EXPECT_EQ(sandbox.token_requests().size(), 1u);
}

TEST(TokenManager, LifetimeOfTwentySecondsOrLessMakesEveryCallAskAgain) {
  // 19, not 20: the expiry is rounded to whole seconds, which may leave a 20-second token valid
  // for a fraction of a second.
  RunningSandbox sandbox({"--token-lifetime", "19"});
  const auto manager = client_credentials(sandbox);
  // A token is renewed once 20 seconds or less remain. One that lives 19 seconds is stale on
  // arrival, so three calls make three requests.
  for (int i = 0; i < 3; ++i) manager->access_token();
  EXPECT_EQ(sandbox.token_requests().size(), 3u);
}

TEST(TokenManager, EightThreadsOnAnExpiredManagerCauseOneRequestAndShareItsToken) {
  RunningSandbox sandbox;
  TestClock clock;
  const auto manager = client_credentials(sandbox, &clock);
  const std::string first = manager->access_token();
  clock.now = clock.now + 290;  // within the leeway of a 300-second token
  // A slow identity service lets every thread reach the lock while the one request runs.
  sandbox.add_fault({{"path", "/realms/"}, {"delay_ms", 300}});

  // Releases the eight threads together once the last has arrived, so that they find the stale
  // token at about the same time.
  std::barrier start(8);
  // Sized beforehand: each thread writes just its own element and the vector never reallocates, so
  // the writes need no lock.
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      tokens[static_cast<std::size_t>(i)] = manager->access_token();
    });
  }
  // Joining comes before the checks: it makes the threads' writes to tokens visible here, and no
  // thread may outlive the barrier it uses.
  for (auto& thread : threads) thread.join();

  // One request for the first token and one for all eight threads. A thread that waited must look
  // at the held token again once it has the lock, or the count would reach up to nine.
  EXPECT_EQ(sandbox.token_requests().size(), 2u);
  EXPECT_NE(tokens[0], first);
  for (const auto& token : tokens) EXPECT_EQ(token, tokens[0]);
}

// Starts each test with one client credentials grant logged and a held set that has gone stale but
// came with a refresh token, so the next call for a token has to renew it.
class RefreshingSandbox : public ::testing::Test {
 protected:
  RefreshingSandbox() : sandbox({"--refresh-with-client-credentials"}), manager(client_credentials(sandbox, &clock)) {
    manager->access_token();
    // 290 seconds into a 300-second token leaves 10, which is inside the 20-second leeway.
    clock.now = clock.now + 290;
  }
  // The grants in the order they were logged. The constructor's own grant comes first unless the
  // test has cleared the log.
  std::vector<std::string> grants() const {
    std::vector<std::string> out;
    for (const auto& request : sandbox.token_requests()) out.push_back(grant_of(request));
    return out;
  }

  // The order of these members matters: the manager is made from the sandbox and the clock, so it
  // is initialized last and destroyed first.
  RunningSandbox sandbox;
  TestClock clock;
  std::shared_ptr<TokenManager> manager;
};

TEST_F(RefreshingSandbox, ExpiryLeadsToTheRefreshGrant) {
  const auto refresh_token = manager->refresh_token();  // the held set is stale: this refreshes it first
  ASSERT_TRUE(refresh_token.has_value());
  const auto sent = sandbox.token_requests();
  ASSERT_EQ(sent.size(), 2u);
  const Fields form = form_of(sent[1]);
  ASSERT_EQ(form.size(), 4u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"client_id", CLIENT_ID}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"grant_type", "refresh_token"}));
  // Only the name is compared: the token sent belongs to the first set, which this test never
  // read, while refresh_token() returned the one from the renewed set.
  EXPECT_EQ(form[2].first, "refresh_token");
  EXPECT_EQ(form[3], (std::pair<std::string, std::string>{"client_secret", CLIENT_SECRET}));
  EXPECT_NO_THROW(iam::verify_token(sandbox.netloc(), false, manager->access_token()));
}

TEST_F(RefreshingSandbox, EndedSessionFallsBackToOneNewGrant) {
  sandbox.configure_identity({{"end_sessions", true}});  // refreshing now answers 400 "Session not active"
  const std::string token = manager->access_token();
  // The constructor's grant, the refused refresh, then a single fallback grant whose token the
  // caller gets without seeing the refusal.
  EXPECT_EQ(grants(), (std::vector<std::string>{"client_credentials", "refresh_token", "client_credentials"}));
  EXPECT_EQ(sandbox.token_requests()[1]["status"], 400);
  EXPECT_NO_THROW(iam::verify_token(sandbox.netloc(), false, token));
}

// A 400 alone does not cause the fallback: with an error other than the ended session it is thrown
// to the caller, as a 401 is.
TEST_F(RefreshingSandbox, OtherRefreshFailuresReachTheCaller) {
  struct Case {
    json::Json fault;
    int status;
  };
  for (const auto& c :
       {Case{{{"status", 400}, {"body", {{"error", "invalid_request"}, {"error_description", "Bad"}}}}, 400},
        Case{{{"status", 401}}, 401}}) {
    // Drops the constructor's grant, or the previous case's refresh, so that grants() shows what
    // this case alone sent.
    sandbox.clear_requests();
    json::Json fault = c.fault;
    // Ties the fault to the refresh grant. If the manager wrongly fell back to a new grant, that
    // one could succeed and the test would report "no error".
    fault["grant_type"] = "refresh_token";
    sandbox.add_fault(fault);
    try {
      manager->access_token();
      FAIL() << "no error";
    } catch (const iam::UnexpectedStatus& error) {
      EXPECT_EQ(error.status_code(), c.status);
      EXPECT_EQ(std::string(error.what())
                    .rfind("Unexpected status code: " + std::to_string(c.status) + "\n\nResponse content:\n", 0),
                0u);
    }
    EXPECT_EQ(grants(), (std::vector<std::string>{"refresh_token"}));  // no new grant
  }
}

TEST_F(RefreshingSandbox, TriggerRefreshForgetsTheTokenButSendsNothingUntilAsked) {
  clock.now = clock.now - 290;  // valid again
  const std::string before = manager->access_token();
  manager->trigger_refresh();
  EXPECT_EQ(sandbox.token_requests().size(), 1u);
  EXPECT_NE(manager->access_token(), before);
  // The second grant is a refresh, so trigger_refresh() dropped the access token but kept the
  // refresh token.
  EXPECT_EQ(grants(), (std::vector<std::string>{"client_credentials", "refresh_token"}));
  // With false the request is made before the call returns, which is why the third grant is logged
  // without another access_token().
  manager->trigger_refresh(false);  // at once
  EXPECT_EQ(grants(), (std::vector<std::string>{"client_credentials", "refresh_token", "refresh_token"}));
}

TEST(TokenManager, EagerManagerFetchesWhileBeingMade) {
  RunningSandbox sandbox;
  const auto manager = client_credentials(sandbox, nullptr, false);
  EXPECT_EQ(sandbox.token_requests().size(), 1u);
  manager->access_token();
  EXPECT_EQ(sandbox.token_requests().size(), 1u);
  try {
    // The refusal comes out of the factory itself, so the caller never gets a manager that cannot
    // fetch a token.
    client_credentials(sandbox, nullptr, false, "wrong-secret");
    FAIL() << "made";
  } catch (const iam::UnexpectedStatus& error) {
    EXPECT_EQ(error.status_code(), 401);
  }
}

TEST(TokenManager, PasswordGrantSendsItsFieldsInOrder) {
  // The space and the ampersand test the form encoding: sent raw, the ampersand would end the
  // password field at "pa ss" and begin another field.
  RunningSandbox sandbox({"--user", "alice:pa ss&word"});
  const auto manager = TokenManager::realm_user_password_grant(
      "alice", "pa ss&word", {.config = iam::AuthConfig::from_token_url(sandbox.token_url()), .realm = REALM});
  EXPECT_NO_THROW(iam::verify_token(sandbox.netloc(), false, manager->access_token()));
  EXPECT_TRUE(manager->refresh_token().has_value());
  // The caller names no client: the password grant fills in its own client id, and sends no
  // client_secret.
  EXPECT_EQ(form_of(sandbox.token_requests().at(0)), (Fields{{"username", "alice"},
                                                             {"password", "pa ss&word"},
                                                             {"client_id", "qor:user_agent:web"},
                                                             {"grant_type", "password"},
                                                             {"scope", "openid"}}));
}

TEST(TokenManager, UnusableRepliesAreClearErrorsAndLeaveTheStoreAsItWas) {
  RunningSandbox sandbox;
  TestClock clock;
  const auto manager = client_credentials(sandbox, &clock);
  const double start = clock.now;
  const std::string held = manager->access_token();
  struct Case {
    json::Json fault;
    std::string message;
  };
  // The replies get further through the checks one by one: not JSON, not an object, no token, no
  // lifetime. The 201 case passes as a success but its "300" is a string, not a number, and a 204
  // has no body to parse at all.
  const std::vector<Case> cases{
      {{{"status", 200}, {"body", "<html>not json</html>"}}, "The token endpoint's reply is not JSON."},
      {{{"status", 200}, {"body", json::Json::array({1})}}, "The token endpoint's reply is not a JSON object."},
      {{{"status", 200}, {"body", {{"expires_in", 300}}}}, "The token endpoint's reply has no \"access_token\"."},
      {{{"status", 200}, {"body", {{"access_token", "abc"}}}},
       "The token endpoint's reply has no numeric \"expires_in\"."},
      {{{"status", 201}, {"body", {{"access_token", "abc"}, {"expires_in", "300"}}}},
       "The token endpoint's reply has no numeric \"expires_in\"."},
      {{{"status", 204}}, "The token endpoint's reply holds no token set."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Makes the held token stale, so that the call below must ask the endpoint and meet the fault.
    clock.now = start + 290;
    sandbox.add_fault(c.fault);
    try {
      manager->access_token();
      FAIL() << "accepted";
    } catch (const iam::InvalidTokenResponse& error) {
      EXPECT_EQ(error.detail(), c.message);
      EXPECT_EQ(std::string(error.what()), "Invalid token response: " + c.message);
    }
    // Counted after the failed attempt, so the last check proves that the held token was served
    // without another request.
    const auto asked = sandbox.token_requests().size();
    clock.now = start;  // the held token is valid again: it must still be there
    EXPECT_EQ(manager->access_token(), held);
    EXPECT_EQ(sandbox.token_requests().size(), asked);
  }
}

}  // namespace
}  // namespace qor::test
