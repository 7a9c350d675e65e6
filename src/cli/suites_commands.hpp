#pragma once
// The commands of qor-suites, each the suite dialog's operation on the same suites layer: the
// list and the scan it loads and shows, its upload with the name rules, its download with the
// question about local changes answered by the command line.

#include "cli/suites_command_line.hpp"
#include "cli/suites_environment.hpp"

#include <functional>
#include <ostream>
#include <stop_token>

namespace qor::cli {

struct CommandOutput {
  std::ostream& out;                       // tables, JSON, results
  std::ostream& err;                       // progress
  bool err_is_terminal;                    // progress as a bar redrawn in place
  std::function<std::size_t()> err_width;  // its width in characters, asked at each redraw
};

// Runs the command. Throws CommandFailed with the dialog's message, SettingsUnusable. A stop
// requested on `stop` ends a download cleanly (CommandFailed "Failed to download suite: Download
// cancelled").
void run_suites_command(const SuitesCommandLine& line, const SuitesEnvironment& environment, CommandOutput output,
                        std::stop_token stop);

}  // namespace qor::cli
