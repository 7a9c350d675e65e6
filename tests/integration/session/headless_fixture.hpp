#pragma once
// The agent program run headless against qor-sandbox, with tvf-sim as its test tool: the INI
// file, the command line and the environment of the child process.

#include "asset_manager/client/create_asset_manager.hpp"
#include "asset_manager/common/records.hpp"
#include "iam/auth/auth_config.hpp"
#include "iam/auth/token_manager.hpp"
#include "session_fixture.hpp"
#include "support/child_process.hpp"

#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace qor::agent {

class HeadlessAgent : public ::testing::Test {
 protected:
  // An INI file with the sandbox's environment under env_id "lab-7", beside another section.
  // token_url: where the agent asks for tokens (the sandbox's own URL when empty); tls: the
  // section's TLS settings.
  std::filesystem::path write_ini(const ServerSide& server, const std::string& token_url = {},
                                  const std::string& tls = "verify_ssl = 0\n") const {
    return dir.write("home/.tavelornQOR.ini",
                     "[Other lab]\n"
                     "env_id = lab-9\n"
                     "host_url = http://192.0.2.1:1\n"
                     "[Lab 7]\n"
                     "env_id = lab-7\n"
                     "env_name = Lab 7\n"
                     "host_url = " +
                         server.url() + "\n" + "token_url = " + (token_url.empty() ? server.token_url() : token_url) +
                         "\n" + "tvf_client_id = " + CLIENT_ID + "\n" + "tvf_client_secret = " + CLIENT_SECRET + "\n" +
                         tls);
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

  // A home of its own, none of the environment's settings and no proxy but the test's own
  // (proxy_environment).
  std::map<std::string, std::optional<std::string>> environment_changes() const {
    std::map<std::string, std::optional<std::string>> changes{{"HOME", (dir / "home").string()},
                                                              {"AGENT_LOG_FILE", agent_log_file()}};
    for (const char* name : {"QOR_HOST_URL", "QOR_TOKEN_URL", "QOR_TVF_CLIENT_ID", "QOR_TVF_CLIENT_SECRET",
                             "QOR_EXEC_ENV_ID", "QOR_EXEC_ENV_NAME", "QOR_VERIFY_SSL", "QOR_CERTIFICATE"})
      changes[name] = std::nullopt;
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      changes[name] = std::nullopt;
    for (const auto& [name, value] : proxy_environment) changes[name] = value;
    for (const auto& [name, value] : extra_environment) changes[name] = value;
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

  // The agent's output until `enough` holds for the output so far; then the agent is asked to stop
  // (SIGTERM), as it is after two minutes in any case.
  static std::string output_until(process::ChildProcess& agent, const std::function<bool(const std::string&)>& enough) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (!finished.wait_for(lock, 120s, [&] { return done; })) ::kill(agent.pid(), SIGTERM);
    });
    std::string text;
    bool asked = false;
    while (auto line = agent.read_line()) {
      text += *line + "\n";
      if (!asked && enough(text)) {
        asked = true;
        ::kill(agent.pid(), SIGTERM);
      }
    }
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    finished.notify_all();
    watchdog.join();
    return text;
  }
  // ... until `count` lines have held `part`.
  static std::string output_until(process::ChildProcess& agent, const std::string& part, int count) {
    return output_until(agent, [&](const std::string& text) { return count_of(text, part) >= count; });
  }

  static int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  test::TempDir dir;
  int drive_port = test::free_port();
  std::unique_ptr<process::ChildProcess> agent;
  // Proxy variables the agent is started with.
  std::map<std::string, std::string> proxy_environment;
  // Further variables the agent is started with.
  std::map<std::string, std::string> extra_environment;
};

}  // namespace qor::agent
