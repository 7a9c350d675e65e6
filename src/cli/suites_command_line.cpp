/*
 * Turns the arguments into a SuitesCommandLine in two parses: the program's own parser takes its
 * options and passes on the rest, then the agent's parser takes the environment options and leaves
 * the words, which must be a command and its operand. Checks on the combination of options come
 * last, once the command is known. Whatever does not fit leaves as config::ArgumentsExit, with the
 * parsers' own errors reworded to this program's form on the way.
 */
#include "cli/suites_command_line.hpp"

#include "config/argument_parser.hpp"
#include "config/arguments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace qor::cli {
namespace {

constexpr std::string_view PROGRAM = "qor-suites";

// Read in both directions: from word to command when parsing, and from command to word for the
// message of only_with. That second search is dereferenced unchecked, so a command passed to
// only_with must have an entry here.
constexpr std::array<std::pair<std::string_view, SuitesCommand>, 5> COMMANDS = {{
    {"spaces", SuitesCommand::spaces},
    {"list", SuitesCommand::list},
    {"status", SuitesCommand::status},
    {"upload", SuitesCommand::upload},
    {"download", SuitesCommand::download},
}};

// Being noreturn, it lets the checks below go straight on: after the unknown command check, for
// instance, found can be dereferenced. The exit carries the bare message and the full text with
// the hint.
[[noreturn]] void usage_error(const std::string& message) {
  throw config::ArgumentsExit::usage_error(
      message, fmt::format("{0}: error: {1}\nTry '{0} --help' for more information.\n", PROGRAM, message));
}

// The parsers' own exits, in this program's words: its help, and its form of a usage error.
template <class Parse>
auto parsed_or_usage_error(Parse&& parse) {
  try {
    return parse();
  } catch (const config::ArgumentsExit& exit) {
    // Status 0 is taken as a request for help and answered with this program's text, since the
    // parser that threw knows just its own share of the options.
    if (exit.status() == 0) throw config::ArgumentsExit::help(suites_help());
    // An exit without a bare message falls back on its full output, so that the error line still
    // says something.
    usage_error(exit.message().empty() ? exit.output() : exit.message());
  }
}

// Decides whether a command needs exactly one operand or none. The commands that dereference
// line.suite without a check rely on a true here, so a new command that works on one suite must be
// added.
bool takes_suite(SuitesCommand command) {
  return command == SuitesCommand::status || command == SuitesCommand::upload || command == SuitesCommand::download;
}

}  // namespace

// Checks run in a fixed order and the first misfit is the one reported: options, then the command,
// then the number of operands, then options that do not go together.
SuitesCommandLine parse_suites_command_line(const std::vector<std::string>& args) {
  // Help is looked for before any parsing, so "upload --bogus --help" prints the help and not an
  // error about --bogus. Behind "--" the two spellings no longer count as a request for help.
  for (const auto& arg : args) {
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") throw config::ArgumentsExit::help(suites_help());
  }

  SuitesCommandLine line;
  // The two answers stay separate flags until the end, because a single LocalChanges value could
  // not show that both were given.
  bool overwrite = false;
  bool keep = false;
  config::ArgumentParser own(std::string(PROGRAM), {});
  // The value add_option returns identifies the option in the callback below. Options that take a
  // value have true in the second field and the value's name in the third.
  const auto json = own.add_option({{"--json"}, false, {}, {}});
  const auto space = own.add_option({{"--space"}, true, "SPACE", {}});
  const auto version = own.add_option({{"--version"}, true, "NAME", {}});
  const auto overwrite_option = own.add_option({{"--overwrite"}, false, {}, {}});
  const auto keep_option = own.add_option({{"--keep-local-changes"}, false, {}, {}});
  // Arguments this parser does not know come back in rest instead of failing, since they may
  // belong to the agent's parser.
  const auto rest = parsed_or_usage_error([&] {
    return own.parse_known_args(args, [&](std::size_t option, const std::string& value) {
      if (option == json) line.json = true;
      if (option == space) line.space = value;
      if (option == version) line.version_name = value;
      if (option == overwrite_option) overwrite = true;
      if (option == keep_option) keep = true;
    });
  });

  // Filled by the agent's parser with what it does not know either: the command, its operand and
  // misspelt options.
  std::vector<std::string> words;
  line.environment = parsed_or_usage_error([&] { return config::Arguments().parse_known_args(rest, words); });
  for (const auto& word : words) {
    // Both parsers have passed over this text, so a leading dash now means an unknown option. A
    // lone "-" has size 1 and goes on as an ordinary word.
    if (word.size() > 1 && word.front() == '-') usage_error(fmt::format("unrecognised option '{}'", word));
  }
  // Must come before the lines below, which read words[0] and compute words.size() - 1; with no
  // words that unsigned difference would wrap.
  if (words.empty()) usage_error("no command given (spaces, list, status, upload or download)");
  const auto found = std::find_if(COMMANDS.begin(), COMMANDS.end(), [&](const auto& c) { return c.first == words[0]; });
  if (found == COMMANDS.end()) usage_error(fmt::format("unknown command '{}'", words[0]));
  line.command = found->second;
  const std::size_t operands = takes_suite(line.command) ? 1 : 0;
  if (words.size() - 1 < operands) usage_error(fmt::format("{} needs the name of a suite", words[0]));
  // For "status a b" there are 2 operands where 1 fits, and words[2], "b", is named; for "list a"
  // 0 fit, and words[1], "a", is named.
  if (words.size() - 1 > operands) usage_error(fmt::format("unexpected argument '{}'", words[operands + 1]));
  if (operands) line.suite = words[1];

  // Refuses an option given with a command other than its own. For --overwrite with list the
  // message reads "--overwrite goes with download only".
  const auto only_with = [&](bool given, SuitesCommand command, std::string_view option) {
    if (given && line.command != command)
      usage_error(fmt::format(
          "{} goes with {} only", option,
          std::find_if(COMMANDS.begin(), COMMANDS.end(), [&](const auto& c) { return c.second == command; })->first));
  };
  only_with(line.version_name.has_value(), SuitesCommand::upload, "--version");
  only_with(overwrite, SuitesCommand::download, "--overwrite");
  only_with(keep, SuitesCommand::download, "--keep-local-changes");
  if (line.json && (line.command == SuitesCommand::upload || line.command == SuitesCommand::download))
    usage_error("--json goes with spaces, list and status only");
  // The only_with checks have passed, so if both flags are set the command is download and this
  // message suits it.
  if (overwrite && keep) usage_error("--overwrite and --keep-local-changes exclude each other");
  // With neither flag the value is refuse. Commands other than download get it too, but just the
  // download reads it.
  line.local_changes = overwrite ? LocalChanges::overwrite : keep ? LocalChanges::keep : LocalChanges::refuse;
  return line;
}

// The raw string is printed as it stands, so its indentation and line breaks are part of the
// output, and a closing parenthesis followed by a double quote would end it early. The text is not
// built from the options registered above: a change to an option or a default has to be made here
// by hand as well.
std::string suites_help() {
  return R"(NAME
    qor-suites - list, inspect, upload and download the suites of a QOR space

SYNOPSIS
    qor-suites [OPTION]... spaces [--json]
    qor-suites [OPTION]... list [--json]
    qor-suites [OPTION]... status SUITE [--json]
    qor-suites [OPTION]... upload SUITE [--version NAME]
    qor-suites [OPTION]... download SUITE [--overwrite | --keep-local-changes]

DESCRIPTION
    Does from a shell what the Manage Suites dialog of tavelornQORDesignAgent does, for lab
    machines and pipelines. Options may stand before or after the command.

    The execution environment is taken as the headless agent takes it: the section of the
    INI file whose env_id is --env-id (--server picks among several with that id), merged
    with the QOR_* environment variables and the command line; the command line wins over
    the environment, the environment over the file. The client secret comes from the file
    or from QOR_TVF_CLIENT_SECRET, never from the command line.

COMMANDS
    spaces
        The spaces the environment's client may use, with their ids.

    list
        Every suite of the space on the server and every ".suite" folder of the suite root
        folder: its state, local version, latest remote version, when that was created and
        by whom, as the dialog's list shows them.

    status SUITE
        The suite's state, what it allows, and its changed files (added, deleted,
        modified), as the dialog shows them.

    upload SUITE
        Uploads the suite from the suite root folder: the first version of a new suite, or
        a new version of a suite based on the latest one. The name is checked as the
        dialog checks it; without --version the dialog's suggestion is taken.

    download SUITE
        Downloads the latest version of the suite, with its helper suites, into the suite
        root folder. When the suite is on disk with local changes (files added or
        modified; missing files are simply fetched) and neither --overwrite nor
        --keep-local-changes is given, nothing is touched and the changed files are listed.
        A download stopped with Ctrl-C leaves no half-written file in place; the next run
        goes on from where it stopped.

OPTIONS
    --space SPACE
        The space, by name or id. Default: the space last entered from this environment
        in the window, else the window's last space (the shared space at first).

    --suite-root-folder FOLDER
        The suite root folder. Default: TAVDRIVE_SUITE_ROOT, else the folder the window
        keeps for the space, else the one it keeps for the shared space.

    --json
        spaces, list and status: JSON on standard output, for scripts.

    --version NAME
        upload: the name of the new version.

    --overwrite
        download: replace the local changes of a suite on disk.

    --keep-local-changes
        download: keep the local changes; only files missing on disk are fetched.

    -f, --file FILE
        The INI file of execution environments (QOR_AGENT_CONFIG_FILE, else
        ~/.tavelornQOR.ini).

    --env-id ID
        The execution environment's id (QOR_EXEC_ENV_ID).

    -s, --server, --host-url URL
        The server (QOR_HOST_URL), when the INI section's host_url is not the one.

    --token-url URL
        The identity service's token endpoint (QOR_TOKEN_URL).

    --debug
        Log lines of every level on standard error; without it only warnings and errors.

    -h, --help
        This text.

ENVIRONMENT
    QOR_HOST_URL, QOR_TOKEN_URL, QOR_TVF_CLIENT_ID, QOR_TVF_CLIENT_SECRET, QOR_EXEC_ENV_ID,
    QOR_EXEC_ENV_NAME, QOR_CERTIFICATE, QOR_VERIFY_SSL, QOR_AGENT_CONFIG_FILE and
    TAVDRIVE_SUITE_ROOT, as for the agent. http_proxy, https_proxy, all_proxy and no_proxy
    are read as curl reads them.

FILES
    ~/.tavelornQOR.ini
        The execution environments.
    ~/.tavelornAIagent.ini
        The window's settings: the last space and the suite root folders. Only read.

OUTPUT
    Tables and JSON go to standard output; messages and errors to standard error. On a
    terminal, transfers show a bar with the files and bytes, the rate and the time left;
    otherwise a plain line now and then.

EXIT STATUS
    0   done
    1   failed; the message, as the dialog shows it, is on standard error
    2   a command line that does not fit, or settings that cannot make a connection

EXAMPLES
    qor-suites -f lab.ini --env-id 7 list
    qor-suites status Checkout.suite --json --env-id 7
    qor-suites upload Checkout.suite --version release-12 --env-id 7
    qor-suites download Checkout.suite --keep-local-changes --env-id 7
)";
}

}  // namespace qor::cli
