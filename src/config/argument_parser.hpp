#pragma once
// A command-line parser that behaves like Python's argparse for options (no positionals):
// long options by any unambiguous prefix, "--opt=value", short options with attached values
// ("-p5400"), "--" ending the options, unknown arguments collected as left-overs, "-h/--help",
// and usage errors reported as argparse does (usage + "prog: error: ...", status 2).

#include "config/arguments_exit.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::config {

// Thrown by an option's action for a value it cannot take; the parser turns it into a usage
// error naming the option ("argument -p/--port: invalid int value: 'x'").
struct InvalidOptionValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ArgumentParser {
 public:
  struct Option {
    std::vector<std::string> flags;  // "-p", "--port", ...
    bool takes_value = false;
    std::string metavar;  // for options with a value
    std::string help;
  };
  // Called for each option in command-line order; value is empty for flags.
  using Action = std::function<void(std::size_t option, const std::string& value)>;

  // The help option -h/--help is option 0.
  ArgumentParser(std::string prog, std::string description);
  std::size_t add_option(Option option);

  // Parses args (without the program name). Returns the left-over arguments in order: unknown
  // options, stray words, "--" and everything after it. Throws ArgumentsExit for help and
  // usage errors.
  std::vector<std::string> parse_known_args(const std::vector<std::string>& args, const Action& action) const;

  // "-p/--port"
  std::string option_name(std::size_t option) const;
  // Throws the usage error "argument <name>: <message>".
  [[noreturn]] void fail(std::size_t option, const std::string& message) const;
  [[noreturn]] void fail(const std::string& message) const;

  std::string format_usage() const;
  std::string format_help() const;

 private:
  struct Match {
    std::size_t option;
    std::string flag;
    std::optional<std::string> explicit_value;
  };
  std::optional<Match> classify(const std::string& arg) const;
  const Option* find_flag(const std::string& flag, std::size_t* index) const;
  std::string invocation(const Option& option) const;
  int width() const;

  std::string prog_;
  std::string description_;
  std::vector<Option> options_;
};

}  // namespace qor::config
