// The agent program run headless against qor-sandbox, with tvf-sim as its test tool.
#include "asset_manager/client/create_asset_manager.hpp"
#include "asset_manager/common/records.hpp"
#include "iam/auth/auth_config.hpp"
#include "iam/auth/token_manager.hpp"
#include "session_fixture.hpp"
#include "support/child_process.hpp"

#include <csignal>

namespace qor::agent {
namespace {

class HeadlessAgent : public ::testing::Test {
 protected:
  // An INI file with the sandbox's environment under env_id "lab-7", beside another section.
  std::filesystem::path write_ini(const ServerSide& server) const {
    return dir.write("home/.tavelornQOR.ini",
                     "[Other lab]\n"
                     "env_id = lab-9\n"
                     "host_url = http://192.0.2.1:1\n"
                     "[Lab 7]\n"
                     "env_id = lab-7\n"
                     "env_name = Lab 7\n"
                     "host_url = " +
                         server.url() + "\n" + "token_url = " + server.token_url() + "\n" + "tvf_client_id = " +
                         CLIENT_ID + "\n" + "tvf_client_secret = " + CLIENT_SECRET + "\n" + "verify_ssl = 0\n");
  }

  std::vector<std::string> agent_command(const std::filesystem::path& ini, const std::string& env_id) const {
    return {AGENT_PROGRAM,
            "--headless",
            "-f",
            ini.string(),
            "--env-id",
            env_id,
            "-p",
            std::to_string(drive_port),
            "-e",
            TVF_SIM,
            "--suite-root-folder",
            (dir / "suites").string(),
            "--no-tvfgui"};
  }

  // Kept for the suite's check of every log it leaves.
  static std::string agent_log_file() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return (std::filesystem::path(QOR_TEST_LOG_DIR) /
            (std::string("headless-") + test->test_suite_name() + "." + test->name() + ".log"))
        .string();
  }

  // A home of its own, and none of the environment's settings.
  std::map<std::string, std::optional<std::string>> environment_changes() const {
    std::map<std::string, std::optional<std::string>> changes{{"HOME", (dir / "home").string()},
                                                              {"AGENT_LOG_FILE", agent_log_file()}};
    for (const char* name : {"QOR_HOST_URL", "QOR_TOKEN_URL", "QOR_TVF_CLIENT_ID", "QOR_TVF_CLIENT_SECRET",
                             "QOR_EXEC_ENV_ID", "QOR_EXEC_ENV_NAME", "QOR_VERIFY_SSL", "QOR_CERTIFICATE"})
      changes[name] = std::nullopt;
    return changes;
  }

  process::ChildProcess& start_agent(const std::vector<std::string>& command) {
    auto env = process::current_environment();
    for (const auto& [name, value] : environment_changes()) {
      if (value) {
        env[name] = *value;
      } else {
        env.erase(name);
      }
    }
    agent = process::ChildProcess::spawn({.argv = command, .environment = env, .capture_output = true});
    return *agent;
  }

  // An agent a failed test left running goes, with its test tool.
  void TearDown() override {
    if (!agent || agent->poll()) return;
    test::kill_process_tree(agent->pid());
    agent->wait();
  }

  static std::string output_of(process::ChildProcess& agent) {
    std::string text;
    while (auto line = agent.read_line()) text += *line + "\n";
    return text;
  }

  test::TempDir dir;
  int drive_port = test::free_port();
  std::unique_ptr<process::ChildProcess> agent;
};

TEST_F(HeadlessAgent, RunsTheSessionOfTheChosenSectionUntilTheServerSaysError) {
  ServerSide server;
  const auto ini = write_ini(server);
  server.play({Json{{"wait_registrations", 1}}, Json{{"wait_listening", drive_port}},
               Json{{"send", Json{{"cmd", "execute"}, {"arg", "put 'headless'"}, {"tavDriveMsgIdent", 1}}}},
               Json{{"wait_reply", 1}}, Json{{"error", "session over"}}});
  auto& headless = start_agent(agent_command(ini, "lab-7"));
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
  ASSERT_TRUE(test::wait_until_listening(drive_port, 60s));
  ::kill(headless.pid(), SIGTERM);
  const std::string output = output_of(headless);
  EXPECT_EQ(headless.wait(), 0) << output;
  EXPECT_NE(output.find("Agent close requested"), std::string::npos) << output;
  // The test tool was asked to quit before the program ended.
  EXPECT_FALSE(test::wait_until_listening(drive_port, 100ms));
}

TEST_F(HeadlessAgent, IncompleteSettingsEndWithAClearMessage) {
  ServerSide server;
  const auto ini = write_ini(server);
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
  const auto realm = auth.KEYCLOAK_REALM;
  const auto vam = assets::create_asset_manager(
      "127.0.0.1:" + std::to_string(server.port()), false, false, std::nullopt, std::nullopt,
      iam::TokenManager::client_credentials_grant(CLIENT_ID, CLIENT_SECRET,
                                                  {.config = std::move(auth), .realm = realm}));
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
  ASSERT_TRUE(eventually([&] {
    server.send(action("download_asset_progress", ident));
    record = server.reply_to(ident++)["msg"];
    return record["status"] != 1;
  })) << record.dump();
  EXPECT_EQ(record["status"], 2) << record.dump();
  EXPECT_EQ(record["error_message"], nullptr);
  EXPECT_EQ(record["version"], assets::record_to_json(version));
  EXPECT_EQ(test::read_file(target / "Login.suite" / "Scripts" / "login.script"), "click \"Sign in\"\n");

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
