#pragma once
// Arguments: the agent's command line. Defaults come from the environment when an Arguments
// is constructed; parse_args() reads the process's command line (or a given one) into an
// AgentSettings. Help, invalid arguments and bad values throw ArgumentsExit.

#include "config/agent_settings.hpp"
#include "config/argument_parser.hpp"
#include "config/arguments_exit.hpp"

#include <functional>
#include <string>
#include <vector>

namespace qor::config {

// The process's command line (argv[0] first), kept by the program entry so that the command
// line can be parsed again later (the main frame does at each Start).
void set_process_arguments(std::vector<std::string> argv);
std::vector<std::string> process_arguments();

class Arguments {
 public:
  Arguments();

  // Parses the process's command line (set_process_arguments).
  AgentSettings parse_args() const;
  // Parses args, the arguments after the program name.
  AgentSettings parse_args(const std::vector<std::string>& args) const;
  // Parses the options of args and hands back everything else, in order, in leftovers (stray
  // words, unknown options, "--" and what follows): for programs that take the agent's
  // environment options beside their own commands.
  AgentSettings parse_known_args(const std::vector<std::string>& args, std::vector<std::string>& leftovers) const;

  std::string format_usage() const { return parser_.format_usage(); }
  std::string format_help() const { return parser_.format_help(); }

 private:
  ArgumentParser parser_;
  std::vector<std::function<void(AgentSettings&, const std::string&)>> actions_;  // by option index
  AgentSettings defaults_;
  std::optional<std::string> port_text_;  // TAVDRIVE_PORT, converted when -p is not given
  std::size_t port_option_ = 0;
};

}  // namespace qor::config
