/*
 * Runs tinyproxy with a configuration written to a temporary folder and learns what it received
 * from its log file. The constructor picks a port, writes the configuration, starts the program
 * and returns once the port accepts connections. Each call of log() reads the file anew;
 * requests() extracts the request lines from it, and requests_starting_with() narrows those by
 * prefix.
 */
#include "support/tinyproxy_process.hpp"

#include "support/ports.hpp"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace qor::test {

bool TinyproxyProcess::available() {
  std::error_code ignored;
  return std::filesystem::exists(PROGRAM, ignored);
}

TinyproxyProcess::TinyproxyProcess(std::optional<std::pair<std::string, std::string>> basic_auth) : port_(free_port()) {
  // No ConnectPort line: CONNECT may reach any port. No Allow line: every client is served.
  std::string config = "Port " + std::to_string(port_) +
                       "\n"
                       "Listen 127.0.0.1\n"
                       "Timeout 60\n"
                       "MaxClients 50\n"
                       "LogLevel Connect\n"
                       "LogFile \"" +
                       (dir_ / "tinyproxy.log").string() + "\"\n";
  if (basic_auth) config += "BasicAuth " + basic_auth->first + " " + basic_auth->second + "\n";
  // tinyproxy drops to this user when started as root; it has to write the log.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  const auto file = dir_.write("tinyproxy.conf", config);
  // "-d" keeps tinyproxy in the foreground, so child_ is the proxy itself and killing it stops the
  // proxy.
  child_ = process::ChildProcess::spawn({.argv = {PROGRAM, "-d", "-c", file.string()}, .capture_output = false});
  if (!wait_until_listening(port_, std::chrono::seconds(30))) {
    // The destructor does not run when a constructor throws, so the child is ended and reaped
    // here. The log is read into the message while its folder still exists.
    child_->kill();
    child_->wait();
    throw std::runtime_error("tinyproxy did not listen on port " + std::to_string(port_) + ":\n" + log());
  }
}

TinyproxyProcess::~TinyproxyProcess() {
  child_->kill();
  child_->wait();
}

std::string TinyproxyProcess::log() const {
  std::error_code ignored;
  // No log file yet gives empty text, where read_file would throw.
  if (!std::filesystem::exists(dir_ / "tinyproxy.log", ignored)) return {};
  return read_file(dir_ / "tinyproxy.log");
}

std::vector<std::string> TinyproxyProcess::requests() const {
  // "CONNECT   Dec 16 22:41:53.301 [7191]: Request (file descriptor 5): CONNECT 127.0.0.1:18889 HTTP/1.1"
  static const std::string MARK = "Request (file descriptor ";
  std::vector<std::string> found;
  std::istringstream lines(log());
  for (std::string line; std::getline(lines, line);) {
    const auto mark = line.find(MARK);
    if (mark == std::string::npos) continue;
    const auto colon = line.find("): ", mark);
    if (colon != std::string::npos) found.push_back(line.substr(colon + 3));
  }
  return found;
}

std::vector<std::string> requests_starting_with(const TinyproxyProcess& proxy, const std::string& prefix) {
  std::vector<std::string> found;
  // requests() returns a fresh vector that lives as long as the loop, so its strings can be moved
  // out.
  for (auto& request : proxy.requests()) {
    if (request.starts_with(prefix)) found.push_back(std::move(request));
  }
  return found;
}

}  // namespace qor::test
