#pragma once
// The driver of the local functional test tool (Tavelorn Functional) for one agent session:
// launches the tool in drive mode, relays its console output to the "tvf" log, sends it the
// server's commands over XML-RPC and shuts it down.

#include "agent/xml_rpc_client.hpp"
#include "base/json_text.hpp"
#include "base/process.hpp"
#include "base/xmlrpc_value.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qor::agent {

// A command that could not be carried out (the tool unreachable, a missing session folder, an
// answer without the expected shape). send() turns it into the failure result.
struct TavDriveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What send() returns. `result` is the text built from the answer, or the tool's own value for
// "StartSession", "EndSession", "CaptureImage" and "GetScreen". `result_map` holds the tool's
// values as they came (date-times and binaries included; "GetScreen" puts the raw picture bytes
// under "Result"/"data" as a binary); xmlrpc::to_json gives its JSON form once the date-times
// under "RunDate" have been turned into texts.
struct TavDriveResult {
  xmlrpc::Value result;
  xmlrpc::Struct result_map;
};

// Waits the driver takes from its creator; tests shorten them.
struct TavDriveTimeouts {
  std::chrono::milliseconds xmlrpc_timeout{std::chrono::seconds(XMLRPC_TIMEOUT)};
  std::chrono::milliseconds quit_wait{std::chrono::seconds(10)};
  std::size_t max_answer_bytes = MAX_XMLRPC_ANSWER_BYTES;
};

class TavDriveStarter {
 public:
  // Time-out argument of "ExecuteWithTimeout" and "Update", in the tool's unit.
  static constexpr int defaultTimeout = 10;

  // Builds the command line and the XML-RPC client; launches nothing.
  TavDriveStarter(std::string drive_exec, int port, bool tvfgui, std::string name, std::string mode,
                  std::string default_dir, std::string server, bool ssl, bool debug_tvf, bool start_tvf,
                  std::vector<std::string> extra_tvf_args, std::string tvf_client_id = {},
                  std::string tvf_client_secret = {}, std::string config_file = {}, std::string env_id = {},
                  TavDriveTimeouts timeouts = {});
  // Does not stop the tool (close() does); the launch thread carries on detached.
  ~TavDriveStarter();
  TavDriveStarter(const TavDriveStarter&) = delete;
  TavDriveStarter& operator=(const TavDriveStarter&) = delete;

  // Set by the session before the first init_ed() when the server enables cloud systems.
  std::atomic<bool> cloud_sut_enabled{false};

  // Launches the tool, at most once in the driver's life.
  void init_ed();

  // Runs one server command and returns the result pair; never throws.
  TavDriveResult send(const std::string& cmd, const xmlrpc::Value& arg);
  TavDriveResult send(const std::string& cmd, const json::Json& arg);

  // Quits the tool; when it has not ended after the quit wait, kills its descendants (not the
  // tool itself). Blocks for up to the XML-RPC time-out plus the quit wait.
  void close();

  // Logs the command line.
  void display_tvf_command() const;

  // One XML-RPC call with its log lines and error mapping.
  xmlrpc::Value xml_rpc_call(std::string_view method_name, const xmlrpc::Array& arguments);

  // Ends the tool session at the argument's "path" (empty when it has none); failures are only
  // logged.
  void forceCloseSession(const xmlrpc::Value& arg);

  // The calls of the drive interface.
  xmlrpc::Value start_session(const xmlrpc::Value& path);
  xmlrpc::Value end_session(const xmlrpc::Value& path);
  xmlrpc::Value execute(const xmlrpc::Value& script);
  xmlrpc::Value execute_with_timeout(int timeout, std::string script);
  xmlrpc::Value update(int timeout);
  xmlrpc::Value capture_image(const xmlrpc::Value& arg);
  xmlrpc::Value get_screen(const xmlrpc::Value& arg);
  xmlrpc::Value quit(const xmlrpc::Value& arg);

  // Shutdown steps.
  void kill_tavdrive();
  void kill_child_processes(int pid);
  bool wait_for_process_to_exit(process::ChildProcess& process);

  // The tool's command line as it stands (init_ed may have extended it).
  std::vector<std::string> tavDriveCommand() const;
  bool tvf_running() const { return tvf_running_; }
  // The launched tool's process id, once it has been started.
  std::optional<int> tool_pid() const;

  // "name=value, " for each member; "Output" filtered, a "Result" struct spelled out member by member.
  static std::string stringFromResponse(const xmlrpc::Struct& map);
  // Drops the lines beginning with ">>>" or "<<<" and every "<" and ">".
  static std::string filterTavelornFunctionalOutput(std::string_view text);
  // The result that replaces the pair when a command fails.
  static TavDriveResult failure_result(std::string_view error_text);
  // The tool's environment: the agent's, with the client credentials (and on Linux the
  // original library path) set.
  static process::Environment tool_environment(process::Environment agent_environment, const std::string& tvf_client_id,
                                               const std::string& tvf_client_secret);

 private:
  struct Launch;

  // The body of the launch thread: starts the tool, relays its output, reports its exit.
  static void start_tvf(const std::shared_ptr<Launch>& launch, const std::vector<std::string>& command,
                        process::Environment environment);
  TavDriveResult run_command(const std::string& cmd, const xmlrpc::Value& arg);
  TavDriveResult capture_image_command(const xmlrpc::Value& arg);
  TavDriveResult get_screen_command(const xmlrpc::Value& arg);
  xmlrpc::Array connected_systems();  // the host list's entries whose "Status" is "Connected"
  // Opens a session at path and returns the one connected system's name; with none or several,
  // ends the session again and returns nothing.
  std::optional<std::string> single_connected_system(const xmlrpc::Value& arg, const xmlrpc::Value& path);
  std::shared_ptr<process::ChildProcess> tavDriveProcess() const;

  std::string tvf_client_id_;
  std::string tvf_client_secret_;
  const bool should_start_tvf_;
  const int port_;
  const std::string mode_;
  const TavDriveTimeouts timeouts_;
  const XmlRpcClient proxy_;

  mutable std::mutex command_mutex_;
  std::vector<std::string> command_;

  std::atomic<bool> launch_requested_{false};
  std::atomic<bool> tvf_running_{false};
  std::shared_ptr<Launch> launch_;
  std::thread thread_;
};

}  // namespace qor::agent
