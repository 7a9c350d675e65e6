/*
 * Builds the exceptions that end the program, one factory for each exit status from 0 to 2.
 */
#include "config/arguments_exit.hpp"

namespace qor::config {

// The base class is initialised first, so it copies message before message_ takes it over.
ArgumentsExit::ArgumentsExit(int status, std::string message, std::string output)
    : std::runtime_error(message), status_(status), message_(std::move(message)), output_(std::move(output)) {
}

ArgumentsExit ArgumentsExit::help(std::string text) {
  return ArgumentsExit(0, "help requested", std::move(text));
}

ArgumentsExit ArgumentsExit::invalid_arguments(std::string message) {
  std::string output = message + "\n";
  return ArgumentsExit(1, std::move(message), std::move(output));
}

ArgumentsExit ArgumentsExit::usage_error(std::string message, std::string output) {
  return ArgumentsExit(2, std::move(message), std::move(output));
}

}  // namespace qor::config
