// tvf-sim: a stand-in for the functional test tool in its drive mode. It accepts the tool's
// command line, prints tool-like output and serves the XML-RPC drive interface on
// 127.0.0.1:<-driveport>. Rules (see sim_rules.hpp) make it misbehave on purpose.
//
// Own options (all others are printed and ignored):
//   -driveport PORT        the drive port (required)
//   -sim-rule "RULE"       a behaviour rule; repeatable
//   -sim-control FILE      a file of rules, read again before every request
//   -sim-children N        start N child processes (each with a child of its own) that sleep
//   -sim-say TEXT          print TEXT as an output line at start; repeatable
//   -sim-close-output      close standard output and error after start-up, keep running
//   -sim-exit CODE         end with CODE right after start-up
#include "base/process.hpp"
#include "base/text.hpp"
#include "sim_rules.hpp"
#include "sim_tool.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using qor::xmlrpc::Array;
using qor::xmlrpc::Struct;
using qor::xmlrpc::Value;

namespace tvfsim {
namespace {

// exit_code is optional because 0 is a status that can be asked for. sleeper_depth is set only in
// the helper processes that start_sleeper() creates.
struct Options {
  int port = 0;
  Rules rules;
  int children = 0;
  std::vector<std::string> say;
  bool close_output = false;
  std::optional<int> exit_code;
  std::optional<int> sleeper_depth;
};

// The link names the running binary itself, whatever argv[0] or the working directory say.
std::string self_path() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Kept for the life of the process: their destructors must not run.
std::vector<std::unique_ptr<qor::process::ChildProcess>>& children() {
  // Allocated and never deleted, so static destruction at exit doesn't reach the vector or its
  // elements.
  static auto* kept = new std::vector<std::unique_ptr<qor::process::ChildProcess>>();
  return *kept;
}

// Runs this binary again as a sleeper. run() in the new process starts another with depth - 1
// until 0 is reached: depth 1 gives a child and a grandchild, so -sim-children 2 makes four
// processes.
void start_sleeper(int depth) {
  children().push_back(qor::process::ChildProcess::spawn(
      {.argv = {self_path(), "-sim-sleeper", std::to_string(depth)}, .capture_output = false}));
}

[[noreturn]] void sleep_forever() {
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The sleeper form is recognised only as exactly two arguments and returns before the first say(),
// so sleepers print no start-up lines.
Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "-sim-sleeper") {
    options.sleeper_depth = std::stoi(args[1]);
    return options;
  }
  say(stamp() + "Tavelorn Functional (simulated) starting");
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    const bool has_value = i + 1 < args.size();
    // Moves i on to the value, so the loop skips it. flag still refers to the option itself. A
    // value may begin with "-" here, unlike one after an unknown option.
    auto value = [&]() -> std::string {
      if (!has_value) throw std::invalid_argument(flag + " needs a value");
      return args[++i];
    };
    if (flag == "-driveport") {
      options.port = std::stoi(value());
    } else if (flag == "-sim-rule") {
      options.rules.add(value());
    } else if (flag == "-sim-control") {
      options.rules.set_control_file(value());
    } else if (flag == "-sim-children") {
      options.children = std::stoi(value());
    } else if (flag == "-sim-say") {
      options.say.push_back(value());
    } else if (flag == "-sim-close-output") {
      options.close_output = true;
    } else if (flag == "-sim-exit") {
      options.exit_code = std::stoi(value());
    } else if (has_value && (args[i + 1].empty() || args[i + 1].front() != '-')) {
      // An unknown option takes the next word as its value unless that word starts with "-": "-a b
      // -c" prints "Option -a = b" and then "Option -c". An empty word counts as a value.
      say(stamp() + "Option " + flag + " = " + value());
    } else {
      say(stamp() + "Option " + flag);
    }
  }
  return options;
}

// Lets a test see from the output which variables reached the tool. Of the secret only the length
// is printed, so the value itself stays out of logs.
void report_environment() {
  const char* id = std::getenv("QOR_TVF_CLIENT_ID");
  const char* secret = std::getenv("QOR_TVF_CLIENT_SECRET");
  const char* libraries = std::getenv("LD_LIBRARY_PATH");
  say(id ? std::string("QOR_TVF_CLIENT_ID=") + id : "QOR_TVF_CLIENT_ID is not set");
  say(secret ? "QOR_TVF_CLIENT_SECRET is set (" + std::to_string(std::string(secret).size()) + " characters)"
             : "QOR_TVF_CLIENT_SECRET is not set");
  say(libraries ? std::string("LD_LIBRARY_PATH=") + libraries : "LD_LIBRARY_PATH is not set");
}

// Each connection carries one answer, hence no keep-alive. Write errors are dropped, because a
// client that has already gone is an ordinary case here.
void respond(tcp::socket& socket, http::status status, std::string body) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/xml");
  res.keep_alive(false);
  res.body() = std::move(body);
  res.prepare_payload();
  beast::error_code ec;
  http::write(socket, res, ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

// Sends the headers and half of the body, then closes.
void respond_cut(tcp::socket& socket, const std::string& body) {
  // Content-Length announces the whole body while only half follows: for 200 bytes the client is
  // promised 200 and gets 100 before the connection closes.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body.substr(0, body.size() / 2);
  beast::error_code ec;
  net::write(socket, net::buffer(head), ec);
  socket.close(ec);
}

// Builds the XML body. Actions that replace the content are handled first; those that only affect
// delivery, such as "delay", "cut" and "ignore", fall through to the tool's normal answer.
std::string answer_document(DriveTool& tool, const qor::xmlrpc::MethodCall& call, const Misbehaviour& misbehaviour,
                            const Settings& settings) {
  const auto& action = misbehaviour.action;
  const auto& args = misbehaviour.args;
  if (action == "fault") {
    // The first argument is the code and the rest is the text: "fault 7 No such card" gives code 7
    // and "No such card". The offset of 0 keeps the range valid when there are no arguments.
    const int code = args.empty() ? 1 : std::stoi(args[0]);
    std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
    return qor::xmlrpc::fault_document(code, words.empty() ? "<Failure> Script failed" : qor::text::join(words, " "));
  }
  if (action == "nonstruct") return qor::xmlrpc::response_document("not a struct");
  if (action == "bare") {
    // GetScreen normally answers an array, so the wrong struct is wrapped in one; the client then
    // fails on the missing members and not on the outer type.
    if (call.method == "GetScreen") return qor::xmlrpc::response_document(Array{Struct{{"Unexpected", 1}}});
    return qor::xmlrpc::response_document(Struct{{"Unexpected", 1}});
  }
  if (action == "huge") {
    // Without an argument the output is 1 << 20, that is 1048576 characters.
    const auto size = args.empty() ? std::size_t{1} << 20 : std::stoull(args[0]);
    return qor::xmlrpc::response_document(Struct{{"Output", std::string(size, 'x')}, {"Result", Struct{}}});
  }
  // Answered here because DriveTool::handle() doesn't know Quit and would report it as
  // unsupported.
  if (call.method == "Quit") return qor::xmlrpc::response_document("");
  try {
    return qor::xmlrpc::response_document(tool.handle(call.method, call.params, settings));
  } catch (const qor::xmlrpc::Fault& fault) {
    return qor::xmlrpc::fault_document(fault);
  } catch (const std::exception& e) {
    // Failures that the tool doesn't raise as a Fault, such as a file system error, still reach
    // the client as a well-formed answer.
    return qor::xmlrpc::fault_document(99, std::string("<InternalError> ") + e.what());
  }
}

// Handles one request on its own thread, then lets the socket close. The DriveTool is shared by
// all connections and locks itself; the rules are only read.
void serve(tcp::socket socket, DriveTool& tool, const Rules& rules) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  // Beast limits request bodies to 1 MB by default; this raises it to 1 GiB so that large scripts
  // get through.
  parser.body_limit(std::uint64_t{1} << 30);
  http::read(socket, buffer, parser, ec);
  if (ec) return;
  qor::xmlrpc::MethodCall call;
  try {
    call = qor::xmlrpc::parse_call(parser.get().body());
  } catch (const std::exception& e) {
    // XML-RPC carries faults in a response with status 200. No rule can apply yet, as the method
    // is unknown.
    respond(socket, http::status::ok, qor::xmlrpc::fault_document(-32700, std::string("parse error: ") + e.what()));
    return;
  }
  say(stamp() + "Drive command " + call.method);
  // Looked up once per request, so a change to the control file takes effect from the next one.
  const auto [misbehaviour, settings] = rules.current(call.method);
  const auto& action = misbehaviour.action;
  // SIGKILL can't be caught: the whole process goes, with its other connections and without
  // clean-up.
  if (action == "crash") ::kill(::getpid(), SIGKILL);
  // Blocks only this thread. The socket stays open and other connections are still served.
  if (action == "hang") sleep_forever();
  if (action == "drop") {
    socket.close(ec);
    return;
  }
  if (action == "reset") {
    // A linger time of zero makes close() send a reset, where "drop" above ends the connection
    // normally.
    socket.set_option(net::socket_base::linger(true, 0), ec);
    socket.close(ec);
    return;
  }
  // No return here: the request is carried out after the pause. The wait comes before the tool
  // takes its lock, so other commands aren't held up.
  if (action == "delay") {
    const double seconds = misbehaviour.args.empty() ? 1.0 : std::stod(misbehaviour.args[0]);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  if (action == "http") {
    const int status = misbehaviour.args.empty() ? 500 : std::stoi(misbehaviour.args[0]);
    respond(socket, static_cast<http::status>(status), "error");
    return;
  }
  if (action == "malformed") {
    respond(socket, http::status::ok, "<?xml version='1.0'?>\n<methodResponse><params><param><value><struct><member>");
    return;
  }
  // Built before "cut" is looked at, so the command has taken effect even though its answer
  // arrives incomplete.
  const std::string document = answer_document(tool, call, misbehaviour, settings);
  if (action == "cut") {
    respond_cut(socket, document);
    return;
  }
  respond(socket, http::status::ok, document);
  // The answer goes out before the process ends. _Exit() skips destructors, which matters while
  // other threads may still be using the tool. A "fault" rule for Quit still ends the process;
  // only "ignore" keeps it running at this point.
  if (call.method == "Quit" && action != "ignore") {
    say(stamp() + "Quitting");
    std::_Exit(0);
  }
}

int run(Options& options) {
  if (options.sleeper_depth) {
    if (*options.sleeper_depth > 0) start_sleeper(*options.sleeper_depth - 1);
    sleep_forever();
  }
  // Printed before the exit status and the port are looked at, so this output also appears with
  // -sim-exit, which needs no port.
  for (const auto& line : options.say) say(line);
  report_environment();
  if (options.exit_code) {
    say(stamp() + "Exiting with status " + std::to_string(*options.exit_code));
    return *options.exit_code;
  }
  if (options.port <= 0) {
    say("tvf-sim: -driveport PORT is required");
    return 2;
  }
  net::io_context io;
  // Binds and listens at once. A port that is taken throws before any child is started and before
  // the "listening" line is printed.
  tcp::acceptor acceptor(io,
                         tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(options.port)));
  for (int i = 0; i < options.children; ++i) start_sleeper(1);
  say(stamp() + "Drive interface listening on 127.0.0.1:" + std::to_string(options.port));
  if (options.close_output) {
    // Descriptors 1 and 2 are pointed at /dev/null and not just closed; otherwise a later socket
    // could be given one of these numbers and receive the output of say().
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::close(null_fd);
  }
  DriveTool tool;
  while (true) {
    tcp::socket socket(io);
    acceptor.accept(socket);
    // A thread per connection, so that a hanging or delayed request doesn't stop accept(). The
    // threads refer to tool and options, which therefore have to outlive them.
    std::thread([socket = std::move(socket), &tool, &options]() mutable {
      serve(std::move(socket), tool, options.rules);
    }).detach();
  }
}

}  // namespace
}  // namespace tvfsim

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a reader that went away must not end the tool
  try {
    // A bad number, a missing value or an invalid rule throws and ends the tool with status 2, the
    // same as a missing port.
    auto options = tvfsim::parse(argc, argv);
    return tvfsim::run(options);
  } catch (const std::exception& e) {
    tvfsim::say(std::string("tvf-sim: ") + e.what());
    return 2;
  }
}
