/*
 * Turns the process's command line and environment into an AgentSettings. The constructor reads
 * the environment into a set of defaults and registers each entry of one option table twice: its
 * flags with the parser, its setter in a list under the same index. A parse copies the defaults
 * and lets the parser call the setters, so the command line overrides the environment. The stored
 * process arguments are shared behind a mutex; store them before constructing, because the program
 * name shown in usage is taken from them once. The strict parse builds on the lenient one and
 * refuses stray arguments.
 */
#include "config/arguments.hpp"

#include "base/python_repr.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

namespace qor::config {
namespace {

std::mutex& process_arguments_mutex() {
  static std::mutex m;
  return m;
}

// Hold process_arguments_mutex() for as long as the returned reference is in use.
std::vector<std::string>& stored_process_arguments() {
  static std::vector<std::string> argv;
  return argv;
}

// An unset variable gives nullopt, but one set to nothing gives an empty text, which value_or()
// keeps instead of putting the default in its place.
OptionalText env(const char* name) {
  const char* value = std::getenv(name);
  return value ? OptionalText(value) : std::nullopt;
}

// With argv[0] "/opt/qor/agent" this gives "agent"; the built-in name serves when no arguments are
// stored or argv[0] is empty.
std::string program_name() {
  const auto argv = process_arguments();
  if (!argv.empty() && !argv.front().empty()) return std::filesystem::path(argv.front()).filename().string();
  return std::string(COMMAND_LINE_EXE);
}

int to_port(const std::string& text) {
  // Parsed wider than int so that 2147483648 is seen as out of range and refused, not wrapped by
  // the cast.
  long long value = 0;
  if (!text::parse_int(text, value) || value < INT_MIN || value > INT_MAX) {
    throw InvalidOptionValue("invalid int value: " + text::py_repr(text));
  }
  return static_cast<int>(value);
}

struct OptionDefinition {
  ArgumentParser::Option option;
  std::function<void(AgentSettings&, const std::string&)> apply;
};

// Setters run in command-line order, so where two flags write one field the later wins: "--ssl
// --no-ssl" leaves ssl false. The port entry must keep "-p" as its first flag, since the
// constructor finds it by that.
std::vector<OptionDefinition> option_definitions() {
  const std::string server_help = "The Tavelorn QOR server e.g. \"https://qor.example.com\".\nENV_VAR: QOR_HOST_URL";
  const std::string drive_help = fmt::format(
      "The location of the Tavelorn Functional drive Executable default location={0}\nENV_VAR: TAVDRIVE_EXEC",
      DEFAULT_TAVDRIVE_EXECUTABLE);
  const std::string file_help = fmt::format(
      "Specify location of local .ini file that contains ALL config settings. To be used in conjunction with "
      "--env-id. \nENV_VAR: QOR_AGENT_CONFIG_FILEDefaults to {0}",
      DEFAULT_INI_PATH());
  return {
      {{{"-s", "--server", "--host-url"}, true, "SERVER", server_help},
       [](AgentSettings& s, const std::string& v) { s.server = v; }},
      {{{"-p", "--port"},
        true,
        "PORT",
        "The port to run Tavelorn Functional drive on default=5400\nENV_VAR: TAVDRIVE_PORT "},
       [](AgentSettings& s, const std::string& v) { s.port = to_port(v); }},
      {{{"-e", "--driveExec"}, true, "DRIVEEXEC", drive_help},
       [](AgentSettings& s, const std::string& v) { s.driveExec = v; }},
      {{{"-n", "--name", "--env_name"},
        true,
        "ENV_NAME",
        "A name for the agent connection to be used in Tavelorn AI settings. If unspecified an IP address will be "
        "used.\nENV_VAR: QOR_EXEC_ENV_NAME"},
       [](AgentSettings& s, const std::string& v) { s.env_name = v; }},
      {{{"--ssl"}, false, "", "Use ssl connection to server (Default). Compatibility mode only"},
       [](AgentSettings& s, const std::string&) { s.ssl = true; }},
      {{{"--no-ssl"}, false, "", "Do not use ssl connection to server. Compatibility mode only"},
       [](AgentSettings& s, const std::string&) { s.ssl = false; }},
      {{{"--tvfgui"}, false, "", "Start the Tavelorn Functional GUI"},
       [](AgentSettings& s, const std::string&) { s.tvfgui = true; }},
      {{{"--no-tvfgui"}, false, "", "do not start the Tavelorn Functional GUI (Default)"},
       [](AgentSettings& s, const std::string&) { s.tvfgui = false; }},
      {{{"--debug"}, false, "", "run the agent in debug mode (more messaging)"},
       [](AgentSettings& s, const std::string&) { s.debug = true; }},
      {{{"--no-start-tvf"},
        false,
        "",
        "Do not start Tavelorn Functional, expect it to already be running on specified port"},
       [](AgentSettings& s, const std::string&) { s.starttvf = false; }},
      {{{"--design-mode"}, false, "", "connect to the server as a Design execution environment"},
       [](AgentSettings& s, const std::string&) { s.designMode = true; }},
      {{{"--suite-root-folder"},
        true,
        "SUITEROOTFOLDER",
        "The full path to a folder. Tavelorn Functional suites will be uploaded and downloaded as sub-folders of the "
        "specified root folder. \nENV_VAR: TAVDRIVE_SUITE_ROOT"},
       [](AgentSettings& s, const std::string& v) { s.suiteRootFolder = v; }},
      {{{"--token"},
        true,
        "TOKEN",
        "The token to use to authenticate against the server. Compatibility Mode QOR authentication only. A token "
        "given here is visible to other users of this machine in the list of processes: prefer the environment "
        "variable.\nENV_VAR: QOR_TOKEN"},
       [](AgentSettings& s, const std::string& v) { s.token = v; }},
      {{{"--retry-auth"}, false, "", "Retry authentication indefinitely"},
       [](AgentSettings& s, const std::string&) { s.retryAuth = true; }},
      {{{"-f", "--file"}, true, "CONFIG_FILE", file_help},
       [](AgentSettings& s, const std::string& v) {
         s.config_file = v;
         // config_file has a default path, so this flag is what tells a file the user named from
         // the default one.
         s.config_file_given = true;
       }},
      {{{"--env-id"},
        true,
        "ENV_ID",
        "Specify ID of Execution Environment. To be used in conjunction with server URL to uniquely identify section "
        "to be used from .ini file when there are multiple sections.\nENV_VAR: QOR_EXEC_ENV_ID"},
       [](AgentSettings& s, const std::string& v) { s.env_id = v; }},
      {{{"--token-url"},
        true,
        "TOKEN_URL",
        "Tokend endpoint for authentication /protocol/openid-connect/token.\nENV_VAR: QOR_TOKEN_URL"},
       [](AgentSettings& s, const std::string& v) { s.token_url = v; }},
      {{{"--headless"},
        false,
        "",
        "Run one agent session without a window, with the execution environment of the .ini file section chosen "
        "by --env-id (and --server when several have that id). Ends on SIGINT or SIGTERM, or when the server "
        "reports an error."},
       [](AgentSettings& s, const std::string&) { s.headless = true; }},
      {{{"--allowed-roots"},
        true,
        "FOLDERS",
        "Folders beside the suite root folder that the server's file actions and downloads may reach, separated "
        "by the platform's path list separator (as in PATH); \"*\" lets the server reach every folder.\nENV_VAR: "
        "QOR_ALLOWED_ROOTS (also the .ini key allowed_roots)"},
       [](AgentSettings& s, const std::string& v) { s.allowed_roots = v; }},
  };
}

}  // namespace

void set_process_arguments(std::vector<std::string> argv) {
  std::lock_guard lock(process_arguments_mutex());
  stored_process_arguments() = std::move(argv);
}

// Returns a copy made under the lock, so the caller can go on reading it while another thread
// stores new arguments.
std::vector<std::string> process_arguments() {
  std::lock_guard lock(process_arguments_mutex());
  return stored_process_arguments();
}

Arguments::Arguments() : parser_(program_name(), "Tavelorn QOR Agent") {
  // The empty slot keeps both lists in step: the first definition gets parser index 1 and lands in
  // actions_[1].
  actions_.resize(1);  // option 0 is -h/--help, which the parser handles
  for (auto& definition : option_definitions()) {
    // Read before the option is moved into the parser, which may leave flags empty.
    const bool is_port = definition.option.flags.front() == "-p";
    const std::size_t index = parser_.add_option(std::move(definition.option));
    actions_.push_back(std::move(definition.apply));
    if (is_port) port_option_ = index;
  }
  defaults_.server = env("QOR_HOST_URL");
  // Kept as text because converting here would make a bad TAVDRIVE_PORT fail construction, even
  // when -p overrides it or only help is wanted.
  port_text_ = env("TAVDRIVE_PORT");
  defaults_.driveExec = env("TAVDRIVE_EXEC").value_or(std::string(DEFAULT_TAVDRIVE_EXECUTABLE));
  defaults_.env_name = env("QOR_EXEC_ENV_NAME").value_or("");
  defaults_.suiteRootFolder = env("TAVDRIVE_SUITE_ROOT").value_or("");
  const auto named_config_file = env("QOR_AGENT_CONFIG_FILE");
  defaults_.config_file = named_config_file.value_or(DEFAULT_INI_PATH());
  defaults_.config_file_given = named_config_file.has_value();
  defaults_.env_id = env("QOR_EXEC_ENV_ID");
  defaults_.token_url = env("QOR_TOKEN_URL");
  defaults_.token = env("QOR_TOKEN");
}

AgentSettings Arguments::parse_args() const {
  auto argv = process_arguments();
  if (!argv.empty()) argv.erase(argv.begin());
  return parse_args(argv);
}

AgentSettings Arguments::parse_known_args(const std::vector<std::string>& args,
                                          std::vector<std::string>& leftovers) const {
  // Each parse starts from a fresh copy, so nothing carries over from one command line to the
  // next.
  AgentSettings settings = defaults_;
  bool port_given = false;
  leftovers = parser_.parse_known_args(args, [&](std::size_t option, const std::string& value) {
    if (option == port_option_) port_given = true;
    // The index is the one add_option() returned. to_port() may throw InvalidOptionValue from
    // here, through the parser, which reports it as a usage error.
    actions_.at(option)(settings, value);
  });
  // A text default goes through the option's type too, as the user would have typed it.
  if (!port_given && port_text_) {
    try {
      settings.port = to_port(*port_text_);
    } catch (const InvalidOptionValue& error) {
      // This conversion runs after the parser has returned, so its error must be turned into a
      // usage error here; fail() does not return.
      parser_.fail(port_option_, error.what());
    }
  }
  return settings;
}

AgentSettings Arguments::parse_args(const std::vector<std::string>& args) const {
  std::vector<std::string> leftovers;
  AgentSettings settings = parse_known_args(args, leftovers);
  if (leftovers.empty()) return settings;
  // Only a leading "--" means there were no stray arguments before it: "-p 5500 -- a b" leaves
  // {"--", "a", "b"} and passes on {"a", "b"}.
  if (leftovers.front() == "--") {
    settings.extraTvfArgs.assign(leftovers.begin() + 1, leftovers.end());
    return settings;
  }
  // The error lists only what stands before "--": "foo -- a" reports ['foo']. Without "--", find()
  // gives end() and everything left over is listed.
  const auto dashes = std::find(leftovers.begin(), leftovers.end(), "--");
  throw ArgumentsExit::invalid_arguments("Invalid argument(s): " +
                                         text::py_repr(std::vector<std::string>(leftovers.begin(), dashes)));
}

}  // namespace qor::config
