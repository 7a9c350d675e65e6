#pragma once
// Runs Debian's tinyproxy for one test: an HTTP proxy in the foreground on a free port of
// 127.0.0.1 with a configuration of its own (every port may be tunnelled, optionally Basic
// authentication), stopped when the object goes. Its log records each request it received.

#include "base/process.hpp"
#include "support/temp_dir.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::test {

class TinyproxyProcess {
 public:
  inline static const std::string PROGRAM = "/usr/bin/tinyproxy";

  // Whether tinyproxy is installed (tests skip without it).
  static bool available();

  // basic_auth: the user and password the proxy demands. Throws std::runtime_error when the
  // proxy does not start listening.
  explicit TinyproxyProcess(std::optional<std::pair<std::string, std::string>> basic_auth = std::nullopt);
  ~TinyproxyProcess();
  TinyproxyProcess(const TinyproxyProcess&) = delete;
  TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The request lines the proxy received, in order: "CONNECT 127.0.0.1:4711 HTTP/1.1",
  // "GET http://127.0.0.1:4711/path HTTP/1.1".
  std::vector<std::string> requests() const;
  std::string log() const;

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<process::ChildProcess> child_;
};

// The requests of the proxy that start with prefix ("CONNECT 127.0.0.1:4711").
std::vector<std::string> requests_starting_with(const TinyproxyProcess& proxy, const std::string& prefix);

}  // namespace qor::test
