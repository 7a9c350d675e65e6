#pragma once
// The command line Windows starts a program with: one text that the program splits into its
// arguments again. Kept apart from the Windows process code so that it is tested everywhere.
//
// A batch file (".bat", ".cmd") is run by cmd.exe, which reads the whole line as a command: an
// argument holding "&", "|", "<", ">", "^", "(", ")" or "%" would otherwise run commands or
// expand variables (an environment named "Lab&calc.exe" would start calc.exe).

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qor::process {

// An argument that cannot be handed to a batch file safely: it holds a line break or a NUL,
// which end cmd.exe's command.
struct UnsafeBatchArgument : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Whether Windows runs the program through cmd.exe: its name ends in ".bat" or ".cmd", in any case.
bool is_batch_file(std::string_view program);

// The argument as the C runtime and CommandLineToArgvW read it back unchanged: quoted when it
// is empty or holds white space or a quote, backslashes doubled before a quote.
void append_argument(std::string& line, std::string_view argument);

// The arguments after cmd.exe's own name for running the batch file script with the arguments
// args: /d /e:ON /v:OFF /c ""script" args...", every argument quoted where cmd.exe would read
// any of its characters (a quote inside written twice, a "%" written so that no variable is
// expanded), so that the batch file receives the arguments in %1, %2, ... (quoted where they
// were). Throws UnsafeBatchArgument for an argument with a line break or a NUL, or a script path
// holding a quote or "%".
std::string batch_command_line(std::string_view script, const std::vector<std::string>& args);

// The whole command line of argv: argv[0] and every argument as append_argument writes them, or,
// for a batch file, "cmd.exe " followed by batch_command_line. Throws UnsafeBatchArgument.
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace qor::process
