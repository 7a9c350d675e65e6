// The agent program run headless against qor-sandbox, with tvf-sim as its test tool.
#include "headless_fixture.hpp"

#include <future>

namespace qor::agent {
namespace {

// The server drives this run from a script, and its closing error ends the agent. Such an end
// counts as normal: the exit code must be 0.
TEST_F(HeadlessAgent, RunsTheSessionOfTheChosenSectionUntilTheServerSaysError) {
  ServerSide server;
  const auto ini = write_ini(server);
  // The order matters: the command goes out only once the tool listens on the drive port, and the
  // error follows only after reply 1, so the session can't end with the command unanswered.
  server.play({Json{{"wait_registrations", 1}}, Json{{"wait_listening", drive_port}},
               Json{{"send", Json{{"cmd", "execute"}, {"arg", "put 'headless'"}, {"tavDriveMsgIdent", 1}}}},
               Json{{"wait_reply", 1}}, Json{{"error", "session over"}}});
  auto& headless = start_agent(agent_command(ini, "lab-7"));
  // Reading to the end of the output comes before wait(), so the agent can't block on a full pipe
  // while the test waits for it.
  const std::string output = output_of(headless);
  EXPECT_EQ(headless.wait(), 0) << output;
  const Json reply = server.reply_to(1);
  EXPECT_EQ(reply["agentName"], "Lab 7");
  EXPECT_EQ(reply["host"], server.url().substr(std::string("http://").size()));
  EXPECT_EQ(reply["protocol"], "ws://");
  EXPECT_NE(output.find("ERROR session over"), std::string::npos) << output;
  EXPECT_EQ(output.find(CLIENT_SECRET), std::string::npos);
}

TEST_F(HeadlessAgent, SigtermClosesTheSessionCleanly) {
  ServerSide server;
  const auto ini = write_ini(server);
  auto& headless = start_agent(agent_command(ini, "lab-7"));
  ASSERT_TRUE(eventually([&] { return server.registrations() >= 1; }));
  // Registration doesn't show that the tool is up. Without this wait, the last check would also
  // pass for a tool that had never started listening.
  ASSERT_TRUE(test::wait_until_listening(drive_port, 60s));
  ::kill(headless.pid(), SIGTERM);
  const std::string output = output_of(headless);
  EXPECT_EQ(headless.wait(), 0) << output;
  EXPECT_NE(output.find("Agent close requested"), std::string::npos) << output;
  // The test tool was asked to quit before the program ended.
  EXPECT_FALSE(test::wait_until_listening(drive_port, 100ms));
}

// The agent waits on an answer that trickles in, a byte a second, far longer than the test runs:
// the version record of a download the server asked for, or the token of a connection attempt
// (whose time limit is made longer here than the wait below). SIGTERM still ends the agent at
// once, not when that request runs out of time.
TEST_F(HeadlessAgent, SigtermEndsTheAgentWhileAnAnswerTricklesIn) {
  const struct {
    const char* name;
    std::string path;
    // True if the server must send a command to cause the slow request; the token request comes
    // from connecting itself.
    bool download;
  } cases[] = {{"a download's version record", "/asset_manager/api/v1/versions/", true},
               {"a connection's token", "/realms/qor/protocol/openid-connect/token", false}};
  extra_environment["HTTP_TIMEOUT"] = "60";
  for (const auto& c : cases) {
    ServerSide server;
    const auto ini = write_ini(server);
    // Set before the agent starts, because the token is requested while it connects.
    server.add_fault({{"path", c.path}, {"trickle_ms", 1000}});
    auto& headless = start_agent(agent_command(ini, "lab-7"));
    if (c.download) {
      // Only the download case can wait for a registration: in the other one the token never
      // arrives in time to connect.
      ASSERT_TRUE(eventually([&] { return server.registrations() >= 1; })) << c.name;
      server.send(Json{{"action", "download_asset"},
                       {"arg", Json{{"path", (dir / "suites").string()},
                                    {"version_id", "9b2d7a4e-0c1f-4e55-8a63-1d2f3e4a5b6c"}}},
                       {"tavDriveMsgIdent", 1}});
      // Status 1 is answered while the version record is still on its way, so the reply doesn't
      // wait for the download.
      EXPECT_EQ(server.reply_to(1)["msg"]["status"], 1) << c.name;
    }
    ASSERT_TRUE(eventually([&] { return server.requests_to(c.path) == 1; })) << c.name;

    ::kill(headless.pid(), SIGTERM);
    // A second thread drains the output, leaving this one free to limit its wait to 25 seconds,
    // well under the 60 of HTTP_TIMEOUT.
    auto output = std::async(std::launch::async, [&] { return output_of(headless); });
    const auto status = headless.wait_for(25s);
    if (!status) {
      // The whole tree must go before output.get(): the reader returns only when the output
      // closes, and the test tool may hold it open too.
      test::kill_process_tree(headless.pid());
      headless.wait();
      FAIL() << c.name << ": the agent was still running\n" << output.get();
    }
    EXPECT_EQ(*status, 0) << c.name << "\n" << output.get();
  }
}

TEST_F(HeadlessAgent, IncompleteSettingsEndWithAClearMessage) {
  ServerSide server;
  const auto ini = write_ini(server);
  // The INI file has only lab-9 and lab-7, and environment_changes() removes the QOR_ variables
  // that could otherwise supply the settings.
  auto without_section =
      test::run_process(agent_command(ini, "lab-unknown"), {.env = environment_changes(), .stdin_text = ""});
  EXPECT_NE(without_section.exit_code, 0);
  EXPECT_NE((without_section.out + without_section.err).find("Cannot run the agent session"), std::string::npos)
      << without_section.out << without_section.err;
}

// The server asks the agent for a suite of its asset store, follows the download through the
// progress action and cancels it afterwards; the replies carry the controller's record.
TEST_F(HeadlessAgent, DownloadsTheSuiteTheServerAsksForAndAnswersFromTheRecord) {
  ServerSide server;
  const auto ini = write_ini(server);
  const std::filesystem::path work = dir / "work" / "Login.suite";
  std::filesystem::create_directories(work / "Scripts");
  std::ofstream(work / "SuiteInfo", std::ios::binary) << "\xEF\xBB\xBF{helperSuitesInfo = (); helpedSuitesInfo = (); }";
  std::ofstream(work / "Scripts" / "login.script", std::ios::binary) << "click \"Sign in\"\n";
  auto auth = iam::AuthConfig::from_token_url(server.token_url());
  // Copied first because auth is moved into the options below, where .config is initialized before
  // .realm.
  const auto realm = auth.KEYCLOAK_REALM;
  const auto vam = assets::create_asset_manager(
      "127.0.0.1:" + std::to_string(server.port()), false, false, std::nullopt, std::nullopt,
      iam::TokenManager::client_credentials_grant(CLIENT_ID, CLIENT_SECRET,
                                                  {.config = std::move(auth), .realm = realm}));
  // Uploaded before the agent starts, so the version id exists when the server asks for it.
  const assets::Version version = vam->create_asset(work);

  auto& headless = start_agent(agent_command(ini, "lab-7"));
  ASSERT_TRUE(eventually([&] { return server.registrations() >= 1; }));
  const std::filesystem::path target = dir / "suites";
  const auto action = [](const std::string& name, int ident, Json arg = Json::object()) {
    return Json{{"action", name}, {"arg", std::move(arg)}, {"tavDriveMsgIdent", ident}};
  };
  server.send(action("download_asset", 1, Json{{"path", target.string()}, {"version_id", version.id()}}));
  EXPECT_EQ(server.reply_to(1)["msg"]["status"], 1);

  Json record;
  int ident = 2;
  // Each poll has its own ident, so reply_to() can't return an earlier poll's answer. Polls 2 and
  // 3, for example, leave ident at 4, free for the cancel. Polling ends on any status but 1; the
  // checks below tell success from failure.
  ASSERT_TRUE(eventually([&] {
    server.send(action("download_asset_progress", ident));
    record = server.reply_to(ident++)["msg"];
    return record["status"] != 1;
  })) << record.dump();
  EXPECT_EQ(record["status"], 2) << record.dump();
  EXPECT_EQ(record["error_message"], nullptr);
  EXPECT_EQ(record["version"], assets::record_to_json(version));
  EXPECT_EQ(test::read_file(target / "Login.suite" / "Scripts" / "login.script"), "click \"Sign in\"\n");

  // Cancelling after the download has finished still gives status 4, and the next progress reply
  // no longer holds the version.
  server.send(action("cancel_download_asset", ident));
  EXPECT_EQ(server.reply_to(ident)["msg"]["status"], 4);
  server.send(action("download_asset_progress", ident + 1));
  EXPECT_EQ(server.reply_to(ident + 1)["msg"], (Json{{"status", 4}, {"error_message", nullptr}, {"version", nullptr}}));

  ::kill(headless.pid(), SIGTERM);
  const std::string output = output_of(headless);
  EXPECT_EQ(headless.wait(), 0) << output;
}

}  // namespace
}  // namespace qor::agent
