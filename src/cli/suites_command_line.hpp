#pragma once
// The command line of qor-suites: a command with its operand, the program's own options, and the
// agent's options for the execution environment (-f, --env-id, --server, --token-url,
// --suite-root-folder, ...), read by the same parser and with the same environment defaults as
// the headless run. Options may stand before or after the command.

#include "config/agent_settings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qor::cli {

enum class SuitesCommand { spaces, list, status, upload, download };

// What a download does with a suite on disk that has local changes.
enum class LocalChanges {
  refuse,     // touch nothing and fail, listing the changed files
  overwrite,  // --overwrite: the suite becomes the latest version
  keep,       // --keep-local-changes: only missing files are fetched
};

struct SuitesCommandLine {
  SuitesCommand command = SuitesCommand::list;
  std::optional<std::string> suite;  // status, upload, download
  bool json = false;
  std::optional<std::string> space;         // --space, by name or id
  std::optional<std::string> version_name;  // upload --version
  LocalChanges local_changes = LocalChanges::refuse;
  config::AgentSettings environment;  // the agent's options with their environment defaults
};

// Throws config::ArgumentsExit: the help text (status 0) for -h/--help, a usage error (status
// 2, "qor-suites: error: ..." and a hint for output()) for anything else that does not fit.
SuitesCommandLine parse_suites_command_line(const std::vector<std::string>& args);

// The help text, laid out as a manual page.
std::string suites_help();

}  // namespace qor::cli
