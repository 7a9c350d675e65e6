// The headless agent behind a company proxy: Debian's tinyproxy on 127.0.0.1 between the
// agent and qor-sandbox, chosen through the proxy variables of the agent's environment.
#include "headless_fixture.hpp"
#include "support/tinyproxy_process.hpp"

namespace qor::agent {
namespace {

class BehindAProxy : public HeadlessAgent {
 protected:
  void SetUp() override {
    if (!test::TinyproxyProcess::available())
      GTEST_SKIP() << "tinyproxy is not installed (" << test::TinyproxyProcess::PROGRAM
                   << "); apt-get install tinyproxy";
  }

  // One command answered, then the server's error ends the headless run with status 0.
  void play_one_command(const ServerSide& server) const {
    server.play({Json{{"wait_registrations", 1}}, Json{{"wait_listening", drive_port}},
                 Json{{"send", Json{{"cmd", "execute"}, {"arg", "put 'proxied'"}, {"tavDriveMsgIdent", 1}}}},
                 Json{{"wait_reply", 1}}, Json{{"error", "session over"}}});
  }

  // Runs the session of play_one_command to its end; returns the agent's output.
  std::string run_one_command_session(const ServerSide& server, const std::string& token_url = {}) {
    const auto ini = write_ini(server, token_url);
    play_one_command(server);
    auto& headless = start_agent(agent_command(ini, "lab-7"));
    std::string output = output_of(headless);
    EXPECT_EQ(headless.wait(), 0) << output;
    EXPECT_EQ(server.reply_to(1)["agentName"], "Lab 7") << output;
    return output;
  }

  // A token URL the no_proxy entry "localhost" exempts, so that only the websocket meets the proxy.
  static std::string direct_token_url(const ServerSide& server) {
    return "http://localhost:" + std::to_string(server.port()) + "/realms/qor/protocol/openid-connect/token";
  }
};

TEST_F(BehindAProxy, TheWholeSessionGoesThroughTheProxy) {
  test::TinyproxyProcess proxy;
  ServerSide server;
  proxy_environment = {{"http_proxy", proxy.url()}};
  const std::string output = run_one_command_session(server);
  // The websocket through a tunnel, the token request forwarded.
  const std::string server_address = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_FALSE(test::requests_starting_with(proxy, "CONNECT " + server_address + " ").empty()) << proxy.log();
  EXPECT_FALSE(test::requests_starting_with(proxy, "POST " + server.token_url() + " ").empty()) << proxy.log();
  EXPECT_NE(output.find("through proxy " + proxy.url()), std::string::npos) << output;
}

TEST_F(BehindAProxy, NoProxyNamingTheServerKeepsEveryRequestDirect) {
  test::TinyproxyProcess proxy;
  ServerSide server;
  proxy_environment = {
      {"http_proxy", proxy.url()}, {"all_proxy", proxy.url()}, {"no_proxy", "example.org, 127.0.0.0/8"}};
  const std::string output = run_one_command_session(server);
  EXPECT_TRUE(proxy.requests().empty()) << proxy.log();
  EXPECT_EQ(output.find("through proxy"), std::string::npos) << output;
}

TEST_F(BehindAProxy, CredentialsOfTheProxyUrlOpenTheProxyAndStayHidden) {
  test::TinyproxyProcess proxy({{"tester", "s3cret"}});
  ServerSide server;
  // "%65" is "e": the password is percent-decoded before it is sent.
  proxy_environment = {{"http_proxy", "http://tester:s3cr%65t@127.0.0.1:" + std::to_string(proxy.port())}};
  const std::string output = run_one_command_session(server);
  EXPECT_FALSE(test::requests_starting_with(proxy, "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " ").empty())
      << proxy.log();
  EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
  EXPECT_EQ(output.find("s3cr%65t"), std::string::npos) << output;
}

// Without credentials tinyproxy answers 407; with wrong ones, 401. Either way the error is the
// proxy's, with its status line, and the session keeps trying.
TEST_F(BehindAProxy, MissingOrWrongCredentialsEndEachAttemptWithTheProxysRefusal) {
  test::TinyproxyProcess proxy({{"tester", "s3cret"}});
  ServerSide server;
  const auto ini = write_ini(server, direct_token_url(server));
  const std::string port = std::to_string(proxy.port());
  const std::vector<std::pair<std::string, std::string>> cases{
      {"http://127.0.0.1:" + port, "407 Proxy Authentication Required"},
      {"http://tester:not-it@127.0.0.1:" + port, "401 Unauthorized"},
  };
  for (const auto& [proxy_url, status] : cases) {
    SCOPED_TRACE(proxy_url);
    proxy_environment = {{"http_proxy", proxy_url}, {"no_proxy", "localhost"}};
    auto& headless = start_agent(agent_command(ini, "lab-7"));
    const std::string refusal =
        "Proxy " + proxy.url() + " refused the tunnel to 127.0.0.1:" + std::to_string(server.port()) + ": " + status;
    const std::string output = output_until(headless, refusal, 2);
    EXPECT_EQ(headless.wait(), 0) << output;
    EXPECT_GE(count_of(output, refusal), 2) << output;
    EXPECT_EQ(output.find("not-it"), std::string::npos) << output;
  }
  EXPECT_EQ(server.registrations(), 0);
}

TEST_F(BehindAProxy, AProxyThatIsNotThereIsNamedInTheErrorAndTheSessionKeepsTrying) {
  ServerSide server;
  const auto ini = write_ini(server, direct_token_url(server));
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::free_port());
  proxy_environment = {{"http_proxy", closed}, {"no_proxy", "localhost"}};
  auto& headless = start_agent(agent_command(ini, "lab-7"));
  const std::string failure = "Unable to connect to proxy " + closed + ": ";
  const std::string output = output_until(headless, failure, 2);
  EXPECT_EQ(headless.wait(), 0) << output;
  EXPECT_GE(count_of(output, failure), 2) << output;
  EXPECT_EQ(output.find("Unable to connect to ws://"), std::string::npos) << output;
}

TEST_F(BehindAProxy, AMalformedProxyUrlIsNamedWithoutItsPasswordAndTheSessionKeepsTrying) {
  ServerSide server;
  const auto ini = write_ini(server, direct_token_url(server));
  proxy_environment = {{"http_proxy", "http://tester:s3cret@127.0.0.1:99999"}, {"no_proxy", "localhost"}};
  auto& headless = start_agent(agent_command(ini, "lab-7"));
  const std::string failure = "The proxy URL 'http://tester:****@127.0.0.1:99999' of http_proxy is not valid";
  const std::string output = output_until(headless, failure, 2);
  EXPECT_EQ(headless.wait(), 0) << output;
  EXPECT_GE(count_of(output, failure), 2) << output;
  EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
}

// Over "wss://" the TLS handshake runs inside the tunnel, against the server's name and
// certificate (the sandbox's own authority), not the proxy's.
TEST_F(BehindAProxy, AWssSessionRunsTlsInsideTheTunnel) {
  test::TinyproxyProcess proxy;
  ServerSide server({"--tls-dir", (dir / "tls").string()});
  ASSERT_TRUE(server.url().starts_with("https://"));
  std::string authority;
  for (const char c : test::read_file(dir / "tls" / "ca.pem"))
    authority += c == '\n' ? std::string("\\n") : std::string(1, c);
  const auto ini = write_ini(server, {}, "verify_ssl = 1\ncertificate = " + authority + "\n");
  play_one_command(server);
  proxy_environment = {{"https_proxy", proxy.url()}};
  auto& headless = start_agent(agent_command(ini, "lab-7"));
  const std::string output = output_of(headless);
  EXPECT_EQ(headless.wait(), 0) << output;
  const Json reply = server.reply_to(1);
  EXPECT_EQ(reply["protocol"], "wss://") << output;
  EXPECT_EQ(reply["agentName"], "Lab 7") << output;
  // One tunnel for the token request and one for the websocket at least.
  EXPECT_GE(test::requests_starting_with(proxy, "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " ").size(), 2u)
      << proxy.log();
}

// The server asks for a suite of its asset store: the asset store's requests and the file
// downloads go through the proxy.
TEST_F(BehindAProxy, ASuiteDownloadGoesThroughTheProxy) {
  test::TinyproxyProcess proxy;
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

  proxy_environment = {{"http_proxy", proxy.url()}};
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
  EXPECT_EQ(test::read_file(target / "Login.suite" / "Scripts" / "login.script"), "click \"Sign in\"\n");
  ::kill(headless.pid(), SIGTERM);
  const std::string output = output_of(headless);
  EXPECT_EQ(headless.wait(), 0) << output;

  // The version's record from the REST client, the file itself from the parallel downloads.
  const std::string get = "GET " + server.url() + "/";
  EXPECT_FALSE(test::requests_starting_with(proxy, get + "asset_manager/api/v1/versions/" + version.id()).empty())
      << proxy.log();
  const auto files = test::requests_starting_with(proxy, get + "assets/" + version.asset.id->str() + "/");
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& request) {
    return request.find("/files/Scripts/login.script ") != std::string::npos;
  })) << proxy.log();
}

}  // namespace
}  // namespace qor::agent
