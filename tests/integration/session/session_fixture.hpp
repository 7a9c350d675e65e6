#pragma once
// An agent session against real processes on 127.0.0.1: qor-sandbox as the server (its session
// script sends the messages and records the replies), tvf-sim as the test tool launched by the
// session's driver, and Top running in this process on a thread of its own with short waits.

#include "agent/top.hpp"
#include "base/json_text.hpp"
#include "base/process.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/sandbox_process.hpp"
#include "support/temp_dir.hpp"
#include "utils/http_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace qor::agent {

using namespace std::chrono_literals;
using json::Json;

inline const std::string CLIENT_ID = "qor-agent:lab-7";
inline const std::string CLIENT_SECRET = "lab-7-secret";

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// qor-sandbox with its agent endpoint's control requests.
class ServerSide {
 public:
  explicit ServerSide(std::vector<std::string> arguments = {})
      : process_(QOR_SANDBOX, with_client(std::move(arguments))), http_(utils::create_requests_session(false)) {}

  const std::string& url() const { return process_.url(); }
  int port() const { return process_.port(); }
  std::string token_url() const { return url() + "/realms/qor/protocol/openid-connect/token"; }

  // Appends directives to the session script.
  void play(const std::vector<Json>& directives) const {
    http_
        ->post(url() + "/_sandbox/agent/script", json::compact(Json(directives)),
               {{"Content-Type", "application/json"}})
        .raise_for_status();
  }
  void send(const Json& message) const { play({Json{{"send", message}}}); }

  // Adds a fault rule (see the sandbox's faults).
  void add_fault(const Json& rule) const {
    http_->post(url() + "/_sandbox/faults", json::compact(rule), {{"Content-Type", "application/json"}})
        .raise_for_status();
  }
  // When each websocket upgrade request arrived, in order.
  std::vector<std::chrono::milliseconds> upgrade_times() const { return request_times("/ttws"); }
  // How many requests whose path begins with this one have arrived.
  std::size_t requests_to(const std::string& path) const { return request_times(path).size(); }
  // When each token request arrived, in order.
  std::vector<std::chrono::milliseconds> token_request_times() const {
    return request_times("/realms/qor/protocol/openid-connect/token");
  }

  Json status() const { return http_->get(url() + "/_sandbox/agent").json(); }
  // Forgets the messages received so far (replies no script has waited for yet stay).
  void forget_received() const {
    utils::HttpRequest request;
    request.method = "DELETE";
    request.url = url() + "/_sandbox/agent/messages";
    http_->send(request).raise_for_status();
  }
  int registrations() const { return status()["registrations"].get<int>(); }
  // The messages the agent sent, in order.
  std::vector<Json> received() const {
    std::vector<Json> messages;
    for (const auto& entry : http_->get(url() + "/_sandbox/agent/messages").json()) {
      if (entry.contains("message")) messages.push_back(entry["message"]);
    }
    return messages;
  }
  // The replies to the message with this ident.
  std::vector<Json> replies_to(const Json& ident) const {
    std::vector<Json> found;
    for (auto& message : received()) {
      if (message.contains("tavDriveMsgIdent") && message["tavDriveMsgIdent"] == ident) found.push_back(message);
    }
    return found;
  }
  // The first reply to the message with this ident; fails the test when none comes.
  Json reply_to(const Json& ident) const {
    std::vector<Json> found;
    eventually([&] { return !(found = replies_to(ident)).empty(); });
    if (found.empty()) {
      ADD_FAILURE() << "No reply to " << ident.dump() << "; received: " << Json(received()).dump();
      return Json::object();
    }
    return found.front();
  }

 private:
  std::vector<std::chrono::milliseconds> request_times(const std::string& path) const {
    std::vector<std::chrono::milliseconds> times;
    for (const auto& entry : http_->get(url() + "/_sandbox/requests?path=" + path).json())
      times.emplace_back(entry["at_ms"].get<long long>());
    return times;
  }
  static std::vector<std::string> with_client(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--client", CLIENT_ID + ":" + CLIENT_SECRET});
    return arguments;
  }

  test::SandboxProcess process_;
  std::unique_ptr<utils::HttpSession> http_;
};

// Short waits for the session: back-off "seconds" of a few milliseconds, quick pings.
inline TopOptions quick_options() {
  TopOptions options;
  options.backoff_unit = 5ms;
  options.connection_limits.ping_interval = 500ms;
  // Long enough for a sanitizer build of the sandbox busy with a message of megabytes (a
  // ThreadSanitizer build needs several seconds for it).
  options.connection_limits.pong_timeout = 8s;
  options.connection_limits.close_timeout = 1s;
  options.drive_timeouts = {.xmlrpc_timeout = 20s, .quit_wait = 5s, .max_answer_bytes = MAX_XMLRPC_ANSWER_BYTES};
  return options;
}

class SessionAgainstServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(suite);
    std::ofstream(control).flush();
  }

  config::AgentSettings settings_for(const ServerSide& server) const {
    config::AgentSettings settings;
    settings.server = "127.0.0.1:" + std::to_string(server.port());
    settings.ssl = false;
    settings.port = drive_port;
    settings.driveExec = TVF_SIM;
    settings.tvfgui = false;
    settings.env_name = "Lab 7";
    settings.suiteRootFolder = suite.string();
    settings.extraTvfArgs = {"-sim-control", control.string()};
    settings.token_url = server.token_url();
    settings.tvf_client_id = CLIENT_ID;
    settings.tvf_client_secret = CLIENT_SECRET;
    settings.verify_ssl = "0";
    return settings;
  }

  // Builds the session for the server and runs it on a thread.
  void start(const ServerSide& server, TopOptions options = quick_options()) {
    const auto settings = settings_for(server);
    top = std::make_unique<Top>(
        settings, std::make_shared<UnavailableDownloadController>(), create_authenticator(settings),
        [this] { ++stops; }, std::move(options));
    runner = std::thread([this] {
      top->run();
      run_ended = true;
    });
  }

  // The session's registration answered and the tool's drive interface listening.
  void start_and_wait_for_tool(const ServerSide& server) {
    start(server);
    ASSERT_TRUE(eventually([&] { return server.registrations() >= 1; })) << log.text();
    ASSERT_TRUE(test::wait_until_listening(drive_port, 60s)) << log.text();
  }

  void rule(const std::string& line) const { std::ofstream(control, std::ios::app) << line << "\n"; }

  void TearDown() override {
    if (!top) return;
    const auto pid = top->tavDriveInterface().tool_pid();
    top->close();
    if (runner.joinable()) runner.join();
    top->wait_for_driver_closed(30s);
    if (pid) test::kill_process_tree(*pid);
    top.reset();
  }

  test::LogCapture log;
  test::TempDir dir;
  int drive_port = test::free_port();
  std::filesystem::path control = dir / "control.txt";
  std::filesystem::path suite = dir / "My Suite.suite";
  std::unique_ptr<Top> top;
  std::thread runner;
  std::atomic<bool> run_ended{false};
  std::atomic<int> stops{0};
};

}  // namespace qor::agent
