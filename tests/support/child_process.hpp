#pragma once
// Runs a program to its end and collects its exit status and outputs (no shell involved).

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

struct ProcessResult {
  int exit_code = -1;  // the exit status, or 128 + the signal number
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // Changes to the inherited environment: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_text;
};

// This process's environment with the changes made: a value sets the variable, nullopt removes it.
std::map<std::string, std::string> changed_environment(
    const std::map<std::string, std::optional<std::string>>& changes);

// argv[0] is the program (looked up on PATH when it holds no "/").
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Kills a process a test left running, with everything it started (a test tool and its children).
void kill_process_tree(int pid);

// The Python 3 of the system, with its standard library, as a test oracle.
inline constexpr const char* PYTHON = "/usr/bin/python3";

}  // namespace qor::test
