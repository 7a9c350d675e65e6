#pragma once
// ArgumentsExit: parsing the command line ends the program (help, invalid arguments, bad
// values). Only the program entry prints output() and exits with status().

#include <stdexcept>
#include <string>

namespace qor::config {

class ArgumentsExit : public std::runtime_error {
 public:
  // Help: status 0, the help text for standard output.
  static ArgumentsExit help(std::string text);
  // "Invalid argument(s): [...]": status 1, the message for standard error.
  static ArgumentsExit invalid_arguments(std::string message);
  // A usage error (unknown value, ambiguous option, ...): status 2, usage and "prog: error: ..."
  // for standard error; message() is the error alone.
  static ArgumentsExit usage_error(std::string message, std::string output);

  int status() const { return status_; }
  const std::string& message() const { return message_; }
  const std::string& output() const { return output_; }
  bool to_standard_output() const { return status_ == 0; }

 private:
  ArgumentsExit(int status, std::string message, std::string output);
  int status_;
  std::string message_;
  std::string output_;
};

}  // namespace qor::config
