#pragma once
// Runs tools/qor-sandbox for one test: started on a free port of 127.0.0.1, stopped (killed)
// when the object goes. The program path comes from the test's CMakeLists
// ($<TARGET_FILE:qor-sandbox>).

#include "base/process.hpp"

#include <memory>
#include <string>
#include <vector>

namespace qor::test {

class SandboxProcess {
 public:
  // Starts the sandbox with "--port 0", the test run's signing key file and the arguments, and waits for its
  // "qor-sandbox listening on URL" line. Throws std::runtime_error with its output otherwise.
  SandboxProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~SandboxProcess();
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  const std::string& url() const { return url_; }  // "http://127.0.0.1:PORT" or "https://..."
  int port() const;

 private:
  std::unique_ptr<process::ChildProcess> child_;
  std::string url_;
};

}  // namespace qor::test
