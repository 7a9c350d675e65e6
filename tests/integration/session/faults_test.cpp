// Faults around a running session: the server killed and started again, the test tool crashing
// in the middle of a command, and a burst of malformed messages.
#include "base/base64.hpp"
#include "session_fixture.hpp"

#include <algorithm>

namespace qor::agent {
namespace {

// How often the test tool was asked to run a drive method: tvf-sim says so on its console,
// which the driver relays to the log.
long drive_calls(const test::LogCapture& log, const std::string& method) {
  const auto lines = log.lines();
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.ends_with("Drive command " + method); });
}

Json execute(int ident, const std::string& script) {
  return Json{{"cmd", "execute"}, {"arg", script}, {"tavDriveMsgIdent", ident}};
}

TEST_F(SessionAgainstServer, ServerKilledAndStartedAgainGetsTheSessionBackAndNothingRunsTwice) {
  // Tokens of the killed server's identity service die with it, long before they expire: the
  // server that replaces it refuses the one held, and the agent asks for a new one.
  auto server = std::make_unique<ServerSide>();
  const int port = server->port();
  start_and_wait_for_tool(*server);
  server->send(execute(1, "put 1"));
  EXPECT_EQ(server->reply_to(1).value("tavDriveMsgIdent", Json()), 1);

  // The tool is busy with the second command when the server dies.
  rule("execute delay 2");
  server->send(execute(2, "put 2"));
  ASSERT_TRUE(eventually([&] { return drive_calls(log, "execute") >= 2; })) << log.text();
  server.reset();  // SIGKILL

  // A realm key of its own, not the one the test run's sandboxes share.
  server = std::make_unique<ServerSide>(std::vector<std::string>{"--port", std::to_string(port), "--signing-key",
                                                                 (dir / "restarted-realm-key.pem").string()});
  ASSERT_TRUE(eventually([&] { return server->registrations() >= 1; }, 120s)) << log.text();
  rule("execute delay 0");
  server->send(execute(3, "put 3"));
  EXPECT_EQ(server->reply_to(3).value("tavDriveMsgIdent", Json()), 3);

  EXPECT_EQ(drive_calls(log, "execute"), 3) << log.text();
  EXPECT_TRUE(server->replies_to(2).empty());
  EXPECT_EQ(top->connection_backoff(), 1);
  EXPECT_TRUE(log.contains("Handshake status 401 Unauthorized")) << log.text();
  EXPECT_EQ(server->token_request_times().size(), 1u);
  const auto lines = log.lines();
  const auto tool_starts = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Tavelorn Functional (simulated) starting") != std::string::npos;
  });
  EXPECT_EQ(tool_starts, 1) << "the tool is launched once for the session";
}

TEST_F(SessionAgainstServer, AToolCrashingMidCommandGetsAFailureReplyAndTheSessionGoesOn) {
  ServerSide server;
  start_and_wait_for_tool(server);
  rule("execute crash");
  server.send(execute(1, "put 1"));
  const Json failed = server.reply_to(1);
  ASSERT_TRUE(failed.contains("msg")) << failed.dump();
  const Json result = Json::parse(base64::decode_lenient(failed["msg"].get<std::string>()));
  EXPECT_EQ(result["Result"]["Status"], "Failure") << result.dump();

  // The session answers what comes next, on the same connection.
  dir.write("My Suite.suite/notes.txt", "still here");
  server.send(
      Json{{"action", "readFile"}, {"arg", {{"path", (suite / "notes.txt").string()}}}, {"tavDriveMsgIdent", 2}});
  EXPECT_EQ(server.reply_to(2).value("msg", Json()), (Json{{"result", "success"}, {"contents", "still here"}}));
  EXPECT_EQ(server.registrations(), 1);
  EXPECT_FALSE(run_ended);
}

TEST_F(SessionAgainstServer, MalformedMessagesInABurstLeaveTheSessionUpForTheNextCommand) {
  ServerSide server;
  start_and_wait_for_tool(server);
  const std::vector<std::string> malformed{
      "not json",
      "{\"cmd\": ",
      "[1, 2, 3]",
      "\"a text\"",
      "null",
      "{\"cmd\": 5, \"arg\": \"x\", \"tavDriveMsgIdent\": 0}",
      "{\"cmd\": \"ExecuteWithTimeout\", \"arg\": {\"not\": \"a text\"}, \"tavDriveMsgIdent\": 0}",
      "{\"action\": \"readFile\", \"arg\": 7, \"tavDriveMsgIdent\": 0}",
      "{\"action\": \"saveFile\", \"arg\": {\"path\": 1}, \"tavDriveMsgIdent\": 0}",
      "{\"action\": \"download_asset\", \"arg\": {}, \"tavDriveMsgIdent\": 0}",
      std::string(1000, '[') + std::string(1000, ']'),
      "{\"cmd\": \"StartSession\", \"arg\": [], \"tavDriveMsgIdent\": 0}",
      "{\"registered\": \"yes\", \"flags\": 3}",
  };
  std::vector<Json> burst;
  for (int i = 0; i < 200; ++i) burst.push_back(Json{{"send_text", malformed[i % malformed.size()]}});
  server.play(burst);
  // A listing with something in it: an empty one is answered with no reply at all.
  dir.write("My Suite.suite/notes.txt", "still here");
  server.send(Json{{"action", "listFiles"}, {"arg", {{"path", suite.string()}}}, {"tavDriveMsgIdent", 201}});
  const Json listing = server.reply_to(201).value("msg", Json());
  ASSERT_EQ(listing.size(), 1u) << log.text();
  EXPECT_EQ(listing[0].value("relpath", ""), "notes.txt");
  EXPECT_EQ(server.registrations(), 1);
  EXPECT_FALSE(run_ended);
}

}  // namespace
}  // namespace qor::agent
