#include "support/sandbox_process.hpp"

#include <stdexcept>

namespace qor::test {

SandboxProcess::SandboxProcess(const std::string& program, const std::vector<std::string>& arguments) {
  // One signing key for every sandbox of the test run: making one is half of a start.
  std::vector<std::string> argv{program, "--port", "0", "--signing-key", QOR_TEST_SIGNING_KEY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  child_ = process::ChildProcess::spawn({.argv = argv});
  static const std::string READY = "qor-sandbox listening on ";
  std::string output;
  while (auto line = child_->read_line()) {
    if (line->starts_with(READY)) {
      url_ = line->substr(READY.size());
      return;
    }
    output += *line + "\n";
  }
  child_->wait();
  throw std::runtime_error("qor-sandbox did not start:\n" + output);
}

SandboxProcess::~SandboxProcess() {
  child_->kill();
  child_->wait();
}

int SandboxProcess::port() const {
  return std::stoi(url_.substr(url_.rfind(':') + 1));
}

}  // namespace qor::test
