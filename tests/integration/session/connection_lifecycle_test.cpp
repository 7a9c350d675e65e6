// The life of a session: registration and the tool's launch, reconnection with the back-off,
// unanswered pings, an "error" from the server and Stop.
#include "session_fixture.hpp"

#include <algorithm>

namespace qor::agent {
namespace {

// Reads the waits back from the log, in order. The marker is 12 characters long and stoi stops at
// the first non-digit, so "Retrying in 4 second(s)" yields 4. The numbers count back-off units,
// which the tests make far shorter or longer than a second.
std::vector<int> retry_waits(const test::LogCapture& log) {
  std::vector<int> waits;
  for (const auto& line : log.lines()) {
    const auto at = line.find("Retrying in ");
    if (at != std::string::npos) waits.push_back(std::stoi(line.substr(at + 12)));
  }
  return waits;
}

// Runs a session with no ServerSide at all, so the retry loop can be watched without registrations
// resetting the back-off.
class UnreachableServer : public SessionAgainstServer {
 protected:
  // A session against a port where nothing listens: every attempt fails.
  void start_unreachable(std::chrono::milliseconds backoff_unit) {
    config::AgentSettings settings;
    settings.server = "127.0.0.1:" + std::to_string(test::free_port());
    settings.ssl = false;
    // No tool is launched, which leaves connecting as the session's only work.
    settings.starttvf = false;
    settings.port = drive_port;
    settings.token = "fixed";
    auto options = quick_options();
    options.backoff_unit = backoff_unit;
    // The callback counts how often the session reports its end; the tests expect exactly one
    // report, however often close is called.
    top = std::make_unique<Top>(
        settings, nullptr, create_authenticator(settings), [this] { ++stops; }, options);
    // run blocks until the session is over, so it gets a thread of its own. top is assigned before
    // the thread starts, and a test must join runner before it relies on run_ended or stops.
    runner = std::thread([this] {
      top->run();
      run_ended = true;
    });
  }
};

TEST_F(SessionAgainstServer, RegisteringCarriesTheIdentityAndLaunchesTheToolOnlyOnce) {
  ServerSide server;
  start_and_wait_for_tool(server);
  const auto first = server.received().front();
  // The whole message is compared, so an extra or missing field fails as well as a wrong value.
  const Json expected{{"register", true},
                      {"host", "127.0.0.1:" + std::to_string(server.port())},
                      {"port", drive_port},
                      {"executionMode", "DESIGN"},
                      {"suiteRootFolder", suite.string()},
                      {"protocol", "ws://"},
                      {"agentName", "Lab 7"}};
  EXPECT_EQ(first, expected);
  // The process id is kept from before the drop, to be compared with the one after the
  // reconnection.
  const auto tool = top->tavDriveInterface().tool_pid();
  ASSERT_TRUE(tool.has_value());

  // The server drops the connection: the session comes back after the first wait and
  // registers again; the tool that runs stays the only one.
  server.play({Json{{"drop", true}}, Json{{"wait_registrations", 2}}});
  ASSERT_TRUE(eventually([&] { return server.registrations() >= 2; })) << log.text();
  // Just one wait of one unit: the drop followed a good registration, so the back-off began at its
  // lowest value.
  EXPECT_EQ(retry_waits(log), std::vector<int>{1});
  EXPECT_EQ(top->tavDriveInterface().tool_pid(), tool);
  // The second registration has put the back-off at 1 again, so a later drop would not start from
  // a doubled wait.
  EXPECT_EQ(top->connection_backoff(), 1);

  server.send(Json{{"cmd", "execute"}, {"arg", "put 1"}, {"tavDriveMsgIdent", 3}});
  // The null default turns a missing msg into a plain failure of this check.
  EXPECT_EQ(server.reply_to(3).value("msg", Json()).is_string(), true);
}

TEST_F(UnreachableServer, AServerThatCannotBeReachedIsRetriedWithDoublingWaitsUpToThirtyTwo) {
  // With a unit of 1 ms the first eight waits add up to 1 + 2 + 4 + 8 + 16 + 32 + 32 + 32 = 127
  // ms.
  start_unreachable(1ms);
  ASSERT_TRUE(eventually([&] { return retry_waits(log).size() >= 8; })) << log.text();
  const auto waits = retry_waits(log);
  // The session is still retrying and may have logged more waits by now, so only the first eight
  // are compared.
  EXPECT_EQ(std::vector<int>(waits.begin(), waits.begin() + 8), (std::vector<int>{1, 2, 4, 8, 16, 32, 32, 32}));
  EXPECT_TRUE(log.contains("[INFO ] Unable to connect to ws://127.0.0.1:")) << log.text();

  top->close();
  runner.join();
  EXPECT_TRUE(run_ended);
  EXPECT_EQ(stops, 1);
}

TEST_F(UnreachableServer, StopDuringABackOffWaitEndsTheSessionWithoutAnotherAttempt) {
  start_unreachable(1h);  // a wait that only close() can end
  // The log line shows that the session has reached its wait; closing earlier would test a
  // different moment.
  ASSERT_TRUE(eventually([&] { return log.contains("Retrying in 1 second(s)"); })) << log.text();
  top->close();
  // If close did not wake the wait, this join would block for an hour.
  runner.join();
  top->close();  // a second close does nothing
  EXPECT_EQ(stops, 1);
  const auto lines = log.lines();
  // Every attempt ends with a closed line, so a count of one rules out a second attempt.
  EXPECT_EQ(std::count_if(
                lines.begin(), lines.end(),
                [](const std::string& line) { return line.find("Websocket connection closed") != std::string::npos; }),
            1);
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) { return line.find("Agent close requested") != std::string::npos; }),
      1);
}

// One way for the server to turn down the upgrade: the HTTP status, whether it closes the
// connection after answering, and the log line expected for it. A connection kept open matters
// because the agent must act on the status without waiting for the other side to hang up.
struct Refusal {
  int status;
  bool close;
  std::string logged;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in failure
// messages, instead of dumping raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.status << (refusal.close ? " then closed" : " then kept open");
}

class RefusedUpgrade : public SessionAgainstServer, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedUpgrade, EndsTheAttemptAtOnceAndTheBackOffStartsFromThere) {
  const auto& refusal = GetParam();
  ServerSide server;
  // Three upgrades are refused and the fourth gets through, which gives three gaps to measure.
  server.add_fault(Json{{"path", "/ttws"}, {"status", refusal.status}, {"count", 3}, {"close", refusal.close}});
  auto options = quick_options();
  options.backoff_unit = 200ms;
  // An attempt that waited for this limit would stand out from every gap below.
  options.connection_limits.open_timeout = 60s;
  start(server, options);
  ASSERT_TRUE(eventually([&] { return server.registrations() >= 1; }, 120s)) << log.text();

  const auto times = server.upgrade_times();
  // The loop indexes by this count: three refusals and the attempt that registers.
  ASSERT_EQ(times.size(), 4u);
  for (std::size_t i = 1; i < times.size(); ++i) {
    // The wait doubles with each gap: 200 ms for i = 1, 400 ms for i = 2 and 800 ms for i = 3.
    const auto wait = options.backoff_unit * (1 << (i - 1));
    const auto gap = times[i] - times[i - 1];
    EXPECT_GE(gap, wait) << "attempt " << i;
    // The slack of 10 s allows for a slow machine, yet stays far below the 60 s an attempt would
    // take by sitting out the open timeout.
    EXPECT_LT(gap, wait + 10s) << "attempt " << i;
  }
  EXPECT_EQ(retry_waits(log), (std::vector<int>{1, 2, 4}));
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.find(refusal.logged) != std::string::npos; }),
            3)
      << log.text();
  EXPECT_EQ(top->connection_backoff(), 1);
}

INSTANTIATE_TEST_SUITE_P(, RefusedUpgrade,
                         ::testing::Values(Refusal{503, false, "[INFO ] Handshake status 503 Service Unavailable"},
                                           Refusal{503, true, "[INFO ] Handshake status 503 Service Unavailable"},
                                           Refusal{401, false, "[INFO ] Handshake status 401 Unauthorized"},
                                           Refusal{404, true, "[INFO ] Handshake status 404 Not Found"}),
                         [](const ::testing::TestParamInfo<Refusal>& refused) {
                           // Test names must be unique, and 503 occurs twice, so the closing
                           // behaviour is part of the name.
                           return std::to_string(refused.param.status) +
                                  (refused.param.close ? "ThenClosed" : "ThenKeptOpen");
                         });

struct TokenRefusal {
  int status;
  bool renewed;  // the next attempt asks for a new token
};

void PrintTo(const TokenRefusal& refusal, std::ostream* out) {
  *out << refusal.status;
}

class RefusedToken : public SessionAgainstServer, public ::testing::WithParamInterface<TokenRefusal> {};

// A server that refuses a token (one restarted with new signing keys refuses every earlier one,
// however long it has left) must see a new one at the next attempt; other refusals say nothing
// about the token, which stays in use.
TEST_P(RefusedToken, TheNextAttemptCarriesAFreshTokenOnlyAfterA401) {
  const auto& refusal = GetParam();
  ServerSide server;
  // Only the first upgrade is refused, so the test sees exactly two attempts.
  server.add_fault(Json{{"path", "/ttws"}, {"status", refusal.status}, {"count", 1}});
  start(server);
  ASSERT_TRUE(eventually([&] { return server.registrations() >= 1; })) << log.text();

  const auto upgrades = server.upgrade_times();
  const auto tokens = server.token_request_times();
  ASSERT_EQ(upgrades.size(), 2u);
  // A 401 costs a second token request; after a 503 the count stays at one because the held token
  // is sent again.
  ASSERT_EQ(tokens.size(), refusal.renewed ? 2u : 1u) << log.text();
  EXPECT_LE(tokens[0], upgrades[0]);
  if (refusal.renewed) {
    // The second token must be requested between the refusal and the next upgrade. Equal times are
    // accepted, since both events can fall on the same clock tick.
    EXPECT_GE(tokens[1], upgrades[0]);
    EXPECT_LE(tokens[1], upgrades[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(ByStatus, RefusedToken, ::testing::Values(TokenRefusal{401, true}, TokenRefusal{503, false}),
                         [](const ::testing::TestParamInfo<TokenRefusal>& refused) {
                           return "Status" + std::to_string(refused.param.status);
                         });

TEST_F(SessionAgainstServer, UnansweredPingsEndTheConnectionAndTheSessionReconnects) {
  ServerSide server;
  start_and_wait_for_tool(server);
  // The server stops reading but does not hang up, so no pong comes back and only the ping timeout
  // can reveal the dead connection.
  server.play({Json{{"stop_reading", true}}, Json{{"wait_registrations", 2}}});
  ASSERT_TRUE(eventually([&] { return server.registrations() >= 2; })) << log.text();
  EXPECT_TRUE(log.contains("ping/pong timed out")) << log.text();
  EXPECT_TRUE(log.contains("Retrying in 1 second(s)"));
}

TEST_F(SessionAgainstServer, AnErrorFromTheServerEndsTheSessionForGood) {
  ServerSide server;
  start_and_wait_for_tool(server);
  server.play({Json{{"error", "environment revoked"}}});
  // The test never calls close here: run has to return by itself because of the server's error.
  ASSERT_TRUE(eventually([&] { return run_ended.load(); })) << log.text();
  runner.join();
  EXPECT_TRUE(log.contains("[ERROR] ERROR environment revoked")) << log.text();
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(top->shutting_down());
  // The driver is shut down separately from run, so its end is awaited with a limit of its own.
  EXPECT_TRUE(top->wait_for_driver_closed(30s));
  std::this_thread::sleep_for(100ms);  // twenty back-off units: a reconnection would have come
  EXPECT_EQ(server.registrations(), 1);
  EXPECT_FALSE(log.contains("Retrying in"));
}

TEST_F(SessionAgainstServer, AMessageArrivingAfterCloseIsNotHandled) {
  ServerSide server;
  start_and_wait_for_tool(server);
  top->close();
  runner.join();
  // The message is handed over directly from this thread, as if it had been in flight when the
  // session closed. After the join nothing else can be handling messages.
  top->wsMessageReceived(R"({"action": "readFile", "arg": {"path": "/nonexistent"}, "tavDriveMsgIdent": 5})");
  EXPECT_FALSE(log.contains("Performing Action readFile"));
}

}  // namespace
}  // namespace qor::agent
