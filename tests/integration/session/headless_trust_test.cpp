// What the headless agent trusts: TLS checking stays on unless the INI file plainly switches it
// off, and an unprotected connection is named in a warning at Start.
#include "headless_fixture.hpp"

namespace qor::agent {
namespace {

TEST_F(HeadlessAgent, TlsCheckingStaysOnUnlessTheSettingPlainlySaysOff) {
  const struct {
    const char* setting;
    bool tls_server;
    bool registers;
    std::vector<std::string> expected_lines;
  } cases[] = {
      {"verify_ssl = true\n", true, false, {}},
      {"verify_ssl = Yes\n", true, false, {}},
      {"verify_ssl = treu\n", true, false, {"[WARNI] The setting [verify_ssl] has the value 'treu'"}},
      {"verify_ssl = off\n",
       true,
       true,
       {"[WARNI] Start: TLS certificate checking is off (verify_ssl), so any server can pose as wss://127.0.0.1:"}},
      {"verify_ssl = 1\n", false, true, {"[WARNI] Start: ws://127.0.0.1:", "is reached without TLS"}},
  };
  int round = 0;
  for (const auto& [setting, tls_server, registers, expected_lines] : cases) {
    SCOPED_TRACE(setting);
    std::vector<std::string> arguments;
    if (tls_server) arguments = {"--tls-dir", (dir / ("tls" + std::to_string(round++))).string()};
    ServerSide server(arguments);
    const auto ini = write_ini(server, {}, setting);
    // Let in, the agent is sent away once its test tool listens (not while it is starting); refused,
    // it is stopped after its first failed attempt.
    server.play({Json{{"wait_registrations", 1}}, Json{{"wait_listening", drive_port}}, Json{{"error", "done"}}});
    auto& headless = start_agent(agent_command(ini, "lab-7"));
    const std::string output = output_until(headless, [](const std::string& text) {
      return text.find("Websocket connection closed") != std::string::npos &&
             text.find("websocket opened") == std::string::npos;
    });
    EXPECT_EQ(headless.wait(), 0) << output;
    EXPECT_EQ(server.registrations() > 0, registers) << output;
    if (!registers) {
      EXPECT_NE(output.find("certificate"), std::string::npos) << output;
    }
    for (const auto& line : expected_lines) EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    if (registers && tls_server) {
      EXPECT_EQ(output.find("is reached without TLS"), std::string::npos) << output;
    }
  }
}

}  // namespace
}  // namespace qor::agent
