/*
 * Builds the test tool's command line, starts the tool on a thread of its own, talks to it over
 * XML-RPC and ends it. The constructor fixes most of the command; init_ed() makes the last
 * addition and hands copies to the launch thread, which works on the shared Launch record and
 * never on the driver object. Launch's mutex orders the start against close(), so a tool is either
 * not started or visible to close(). The call wrappers all go through xml_rpc_call(), which logs
 * and maps errors, and close() uses that same path to ask for a quit before it resorts to killing.
 */
#include "agent/tav_drive_starter.hpp"

#include "base/exception_chain.hpp"
#include "base/log.hpp"
#include "base/log_format.hpp"
#include "base/text.hpp"
#include "base/xmlrpc_codec.hpp"

namespace qor::agent {

// What the launch thread shares with the driver. The thread holds it on its own, so the driver
// may go away while the tool still runs.
struct TavDriveStarter::Launch {
  // Guards both fields below and stays held while the process is spawned.
  std::mutex mutex;
  // Null until a spawn has succeeded. It stays set after the tool has exited, so a non-null
  // pointer does not mean a living process.
  std::shared_ptr<process::ChildProcess> process;
  bool closing = false;  // close() came first: the tool is not started any more
};

namespace {

// The line format cuts messages at this length anyway; cutting early spares copying a whole
// screen picture into the log record.
std::string for_log(std::string text) {
  // Only the prefix's byte length is used: cutting the string in place gives the same text without
  // building a second one.
  const auto prefix = text::utf8_prefix(text, log::MAX_MESSAGE_CHARACTERS);
  text.resize(prefix.size());
  return text;
}

void log_command(const std::vector<std::string>& command) {
  std::string line = "Starting Tavelorn Functional with command: \"";
  // Arguments are joined by spaces without quoting, so {"a", "-b"} shows as " a -b" between the
  // quotes. The line is for reading, not for splitting back into arguments.
  for (const auto& arg : command) line += " " + arg;
  line += "\"";
  // The line goes in as an argument, not as the format, so braces in a path are not taken for
  // placeholders.
  log::get()->info("{}", line);
}

}  // namespace

TavDriveStarter::TavDriveStarter(std::string drive_exec, int port, bool tvfgui, std::string name, std::string mode,
                                 std::string default_dir, std::string server, bool ssl, bool debug_tvf, bool start_tvf,
                                 std::vector<std::string> extra_tvf_args, std::string tvf_client_id,
                                 std::string tvf_client_secret, std::string config_file, std::string env_id,
                                 TavDriveTimeouts timeouts)
    : tvf_client_id_(std::move(tvf_client_id)),
      tvf_client_secret_(std::move(tvf_client_secret)),
      should_start_tvf_(start_tvf),
      port_(port),
      mode_(std::move(mode)),
      timeouts_(timeouts),
      proxy_(port, TransportLimits{timeouts.xmlrpc_timeout, timeouts.max_answer_bytes}),
      launch_(std::make_shared<Launch>()) {
  command_ = {std::move(drive_exec),
              "-driveport",
              std::to_string(port_),
              "-qor-base-url",
              (ssl ? "https://" : "http://") + server,
              "-qor-broker-url",
              (ssl ? "wss://" : "ws://") + server + "/mq/fedrive",
              "-qor-environment-name",
              std::move(name),
              "-qor-environment-mode",
              mode_,
              "-qor-suite-root",
              std::move(default_dir),
              "-BonjourDiscoveryEnabled",
              "0",
              "-DisableRZCPolling",
              "Yes",
              "-qor-ini-file",
              std::move(config_file),
              "-qor-execution-environment-id",
              std::move(env_id)};
  if (tvfgui) command_.insert(command_.end(), {"-runGUI", "Yes"});
  command_.insert(command_.end(), {"-RedirectOutputToFile", "Yes"});
  if (debug_tvf) command_.insert(command_.end(), {"-drivelogging", "1"});
  // The caller's own arguments follow the built-in ones; init_ed() may still append its option
  // after them.
  command_.insert(command_.end(), extra_tvf_args.begin(), extra_tvf_args.end());
}

TavDriveStarter::~TavDriveStarter() {
  // Destroying a joinable std::thread ends the whole program. Detaching is possible because the
  // thread owns a share of Launch and its own copies of the command and environment.
  if (thread_.joinable()) thread_.detach();
}

std::vector<std::string> TavDriveStarter::tavDriveCommand() const {
  // A copy is returned because init_ed() may be extending the vector on another thread; a
  // reference would outlive the lock.
  std::lock_guard lock(command_mutex_);
  return command_;
}

process::Environment TavDriveStarter::tool_environment(process::Environment environment,
                                                       const std::string& tvf_client_id,
                                                       const std::string& tvf_client_secret) {
  // Both variables are set even when the credentials are empty, so values inherited from the
  // agent's own environment never reach the tool.
  environment["QOR_TVF_CLIENT_ID"] = tvf_client_id;
  environment["QOR_TVF_CLIENT_SECRET"] = tvf_client_secret;
#ifdef __linux__
  // A bundled agent changes the library path for itself; the tool needs the one it was given.
  if (const auto original = environment.find("LD_LIBRARY_PATH_ORIG"); original != environment.end()) {
    environment["LD_LIBRARY_PATH"] = original->second;
  } else {
    // Without a saved original, the variable is removed rather than passed on, since its present
    // value may be the one meant for the agent.
    environment.erase("LD_LIBRARY_PATH");
  }
#endif
  return environment;
}

void TavDriveStarter::display_tvf_command() const {
  log_command(tavDriveCommand());
}

void TavDriveStarter::init_ed() {
  // Set when the launch is requested, so that a second "registered" never starts a second tool.
  if (launch_requested_.exchange(true)) return;
  std::vector<std::string> command;
  {
    std::lock_guard lock(command_mutex_);
    // The stored command is changed, not just the launch copy, so that tavDriveCommand() and the
    // log show what the tool is really given.
    if (cloud_sut_enabled) command_.insert(command_.end(), {"-CloudSutEnabled", "Yes"});
    command = command_;
  }
  // This comes after the command is completed, so the full line can still be displayed when the
  // tool is started by other means.
  if (!should_start_tvf_) return;
  // Records that a launch was asked for, not that the process lives: the launch thread has no
  // access to this flag.
  tvf_running_ = true;
  auto environment = tool_environment(process::current_environment(), tvf_client_id_, tvf_client_secret_);
  try {
    // Everything is captured by value, as the thread may outlive this driver. The try block covers
    // only the creation of the thread; errors of the spawn itself are caught in start_tvf().
    thread_ = std::thread([launch = launch_, command = std::move(command), environment = std::move(environment)] {
      start_tvf(launch, command, environment);
    });
  } catch (...) {
    log::with_trace(*log::get(), log::Level::err, "Unable to start TVF");
  }
}

void TavDriveStarter::start_tvf(const std::shared_ptr<Launch>& launch, const std::vector<std::string>& command,
                                process::Environment environment) {
  log_command(command);
  std::shared_ptr<process::ChildProcess> child;
  try {
    // Held across the check, the spawn and the publishing of the process. If close() gets the lock
    // first, nothing is started; if it comes second, it waits and then finds the process to quit.
    // Releasing the lock in between would let a tool start unnoticed by close().
    std::lock_guard lock(launch->mutex);
    if (launch->closing) {
      log::get()->info("The agent is closing: Tavelorn Functional is not started");
      return;
    }
    child = process::ChildProcess::spawn(
        {.argv = command, .environment = std::move(environment), .capture_output = true, .hide_window = true});
    launch->process = child;
  } catch (...) {
    log::with_trace(*log::get(), log::Level::err, "Unable to start TVF");
    return;
  }
  const auto tvf = log::get("tvf");
  // Ends when read_line() has no more lines to give. The output must be drained even if nobody
  // reads the log, because a process blocks once its output pipe is full.
  while (const auto line = child->read_line()) {
    tvf->debug("{}", text::trim(process::output_text(*line)));
  }
  // Collected only after the output has ended, so the exit line comes after the tool's last words
  // in the log.
  const int status = child->wait();
  tvf->info("TVF exited with status code {}", status);
}

std::shared_ptr<process::ChildProcess> TavDriveStarter::tavDriveProcess() const {
  std::lock_guard lock(launch_->mutex);
  return launch_->process;
}

std::optional<int> TavDriveStarter::tool_pid() const {
  if (const auto process = tavDriveProcess()) return process->pid();
  return std::nullopt;
}

xmlrpc::Value TavDriveStarter::xml_rpc_call(std::string_view method_name, const xmlrpc::Array& arguments) {
  const auto logger = log::get();
  // Built before the try block: an argument that cannot be encoded reaches the caller as it is,
  // without being reported as a communication failure.
  const std::string document = xmlrpc::call_document(method_name, arguments);
  logger->debug("Sending {} command to TVF:\n{}", method_name, for_log(document));
  try {
    xmlrpc::Value answer = proxy_.call_with_document(document);
    // The log shows the decoded answer encoded again, not the bytes received, so its layout may
    // differ from what the tool sent.
    logger->debug("Received from TVF:\n{}", for_log(xmlrpc::response_document(answer)));
    return answer;
  } catch (const xmlrpc::Fault& fault) {
    log::with_trace(*logger, log::Level::err, "XMLRPC Fault error:\n" + xmlrpc::fault_document(fault));
    // A fault means the tool did answer, so it passes unchanged and callers can tell it from the
    // TavDriveError used below for a refused or timed-out connection.
    throw;
  } catch (const XmlRpcConnectionRefused& refused) {
    log::with_trace(*logger, log::Level::err, std::string("Failed to connect to TVF:\n") + refused.what());
    // Nesting keeps the transport error attached as the cause, while callers need to know only
    // TavDriveError.
    std::throw_with_nested(TavDriveError("Failed to establish XMLRPC communication with Tavelorn Functional"));
  } catch (const XmlRpcConnectionAborted& aborted) {
    log::with_trace(*logger, log::Level::err, std::string("XMLRPC Connection timed out:\n") + aborted.what());
    std::throw_with_nested(TavDriveError("XMLRPC communication with Tavelorn Functional timed out"));
  } catch (const std::exception& other) {
    // This handler must stay last: handlers are tried in order, and it would take any exception
    // derived from std::exception before a more specific one below it.
    log::with_trace(*logger, log::Level::err, std::string("Unknown error occured sending xmlrpc:\n") + other.what());
    throw;
  }
}

xmlrpc::Value TavDriveStarter::start_session(const xmlrpc::Value& path) {
  return xml_rpc_call("StartSession", {path});
}

xmlrpc::Value TavDriveStarter::end_session(const xmlrpc::Value& path) {
  return xml_rpc_call("EndSession", {path});
}

xmlrpc::Value TavDriveStarter::execute(const xmlrpc::Value& script) {
  return xml_rpc_call("execute", {script});
}

xmlrpc::Value TavDriveStarter::execute_with_timeout(int timeout, std::string script) {
  // XML-RPC carries binaries as base64, so the script's control characters and line ends survive
  // the XML. execute() instead sends its value in whatever type it was given.
  return xml_rpc_call("ExecuteWithTimeout", {timeout, xmlrpc::Binary{std::move(script)}});
}

xmlrpc::Value TavDriveStarter::update(int timeout) {
  return xml_rpc_call("Update", {timeout});
}

xmlrpc::Value TavDriveStarter::capture_image(const xmlrpc::Value& arg) {
  return xml_rpc_call("CaptureImage", {arg});
}

xmlrpc::Value TavDriveStarter::get_screen(const xmlrpc::Value& arg) {
  return xml_rpc_call("GetScreen", {arg});
}

xmlrpc::Value TavDriveStarter::quit(const xmlrpc::Value& arg) {
  return xml_rpc_call("Quit", {arg});
}

void TavDriveStarter::forceCloseSession(const xmlrpc::Value& arg) {
  xmlrpc::Value path = "";
  if (arg.is_struct()) {
    // The member is passed on with its own type; nothing here requires it to be a string.
    if (const auto* given = arg.as_struct().find("path")) path = *given;
  }
  try {
    end_session(path);
  } catch (...) {
    // xml_rpc_call() has already logged the cause of a failed call; this line adds which session
    // was meant.
    log::get()->debug("Failed to close session for {}", xmlrpc::to_text(path));
  }
}

// ---- shutdown ----

void TavDriveStarter::close() {
  tvf_running_ = false;
  std::shared_ptr<process::ChildProcess> child;
  {
    std::lock_guard lock(launch_->mutex);
    // Set even when no process exists yet, so that a launch thread still on its way to the spawn
    // gives up.
    launch_->closing = true;
    // Taken as a shared copy so that the lock is not held during the slow quit call and wait
    // below.
    child = launch_->process;
  }
  // Nothing to do when the tool was never started or poll() already reports its exit.
  if (!child || child->poll()) return;
  const auto logger = log::get();
  logger->info("Quitting Tavelorn Functional");
  try {
    // Whether this call succeeds does not decide the outcome: the tool is given the quit wait in
    // either case, and only its failure to exit leads to killing.
    quit("");
  } catch (...) {
    logger->error("Failed to quit Tavelorn Functional");
  }
  if (!wait_for_process_to_exit(*child)) {
    logger->warn("Tavelorn Functional has failed to exit, killing");
    kill_tavdrive();
  }
}

bool TavDriveStarter::wait_for_process_to_exit(process::ChildProcess& process) {
  // The test is for the presence of a status, not its value: an exit with status 0 counts as
  // exited, and only an empty result means the time ran out.
  return process.wait_for(timeouts_.quit_wait).has_value();
}

void TavDriveStarter::kill_tavdrive() {
  try {
    // The process is fetched again under the lock; with none started, this does nothing.
    if (const auto child = tavDriveProcess()) kill_child_processes(child->pid());
  } catch (...) {
    log::with_trace(*log::get(), log::Level::err, "Failure during ending of Tavelorn Functional processes");
  }
}

void TavDriveStarter::kill_child_processes(int pid) {
  const auto logger = log::get();
  logger->info("Killing children of process {}", pid);
  if (!process::exists(pid)) return;
  for (const int descendant : process::descendants(pid)) {
    // Read before the kill, since a process that has ended can no longer be asked for its name.
    const std::string name = process::name_of(descendant);
    try {
      logger->debug("Killing child process {}", name);
      if (process::kill_outright(descendant) == process::KillOutcome::already_gone) continue;
      logger->debug("Killed child process {}", name);
    } catch (const std::exception& e) {
      // Caught inside the loop, so that one process that refuses to be killed does not spare the
      // remaining ones.
      logger->debug("Failed to kill process {}: {}", name, e.what());
    }
  }
}

}  // namespace qor::agent
