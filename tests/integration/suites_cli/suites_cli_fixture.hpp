#pragma once
// qor-suites against a qor-sandbox whose asset store holds the suites of a test: an INI file with
// the sandbox's execution environment in a home folder of the test's own, and the program run
// with it as a child process.

#include "suite_store.hpp"
#include "support/child_process.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

class SuitesCli : public ::testing::Test {
 protected:
  SuitesCli() {
    std::filesystem::create_directories(home.path());
    ini = home.path() / "lab.ini";
    std::ofstream(ini) << "[Lab 7]\nenv_id = lab-7\nenv_name = Lab 7\nhost_url = " << store.sandbox.url()
                       << "\ntoken_url = " << store.sandbox.token_url() << "\ntvf_client_id = " << CLIENT_ID
                       << "\ntvf_client_secret = " << CLIENT_SECRET << "\n";
  }

  // The environment of a lab machine: this home, none of the settings' variables, no proxy.
  std::map<std::string, std::optional<std::string>> environment() const {
    std::map<std::string, std::optional<std::string>> changes{{"HOME", home.path().string()}};
    for (const char* name :
         {"QOR_HOST_URL", "QOR_TOKEN_URL", "QOR_TVF_CLIENT_ID", "QOR_TVF_CLIENT_SECRET", "QOR_EXEC_ENV_ID",
          "QOR_EXEC_ENV_NAME", "QOR_VERIFY_SSL", "QOR_CERTIFICATE", "QOR_AGENT_CONFIG_FILE", "TAVDRIVE_SUITE_ROOT",
          "QOR_TOKEN", "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      changes[name] = std::nullopt;
    return changes;
  }

  // qor-suites with the arguments as they stand.
  ProcessResult run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{QOR_SUITES_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(argv, {.env = environment(), .stdin_text = {}});
  }

  // qor-suites in the space of the test's suites and a root folder, the command first.
  ProcessResult run_in(const std::filesystem::path& root, std::vector<std::string> command) const {
    for (const std::string& option :
         {std::string("-f"), ini.string(), std::string("--env-id"), std::string("lab-7"), std::string("--space"),
          std::string("Suites"), std::string("--suite-root-folder"), root.string()})
      command.push_back(option);
    return run(command);
  }

  static nlohmann::json json_of(const ProcessResult& result) { return nlohmann::json::parse(result.out); }

  SuiteStore store;
  TempDir home;
  std::filesystem::path ini;
};

}  // namespace qor::test
