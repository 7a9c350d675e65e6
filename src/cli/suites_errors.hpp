#pragma once
// How a qor-suites command ends when it cannot do its work; the entry point turns these into
// the exit status (CommandFailed 1, SettingsUnusable 2) with the message on standard error.

#include <stdexcept>

namespace qor::cli {

// The operation failed: the message is what the suite dialog would show.
class CommandFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The command line and the settings cannot make a connection, or name no suite root folder.
class SettingsUnusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qor::cli
