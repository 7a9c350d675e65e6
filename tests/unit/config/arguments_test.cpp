/*
 * Checks the agent's command line parser mainly by comparing it with Python's argparse. A list of
 * command lines goes through our_outcome in this process and through a Python script declaring the
 * same options, and both answers are compared as JSON. The environment supplies defaults, so both
 * sides must see the same variables, set before an Arguments object is made. Tests with fixed
 * texts cover what the comparison leaves out: the help text, the quoting of odd bytes, the moment
 * the environment is read and the process-wide argument list.
 */
#include "config/arguments.hpp"

#include "support/child_process.hpp"
#include "support/env_guard.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <regex>

namespace qor::config {
namespace {

using nlohmann::json;

// The variables that supply defaults. The list serves both sides: CleanEnv removes them here and
// oracle_outcomes keeps them from the script. A new variable has to be added to it, or a value set
// on the developer's machine could change the results.
const char* const ENV_NAMES[] = {"QOR_HOST_URL",      "TAVDRIVE_PORT",       "TAVDRIVE_EXEC",
                                 "QOR_EXEC_ENV_NAME", "TAVDRIVE_SUITE_ROOT", "QOR_AGENT_CONFIG_FILE",
                                 "QOR_EXEC_ENV_ID",   "QOR_TOKEN_URL",       "QOR_TOKEN"};

// A clean environment for the parser: none of its variables, a fixed help width.
struct CleanEnv {
  test::EnvGuard guard;
  // The object has to exist before Arguments is constructed, since that is when the variables are
  // read. COLUMNS is fixed because the usage text in error output is wrapped to the terminal
  // width.
  CleanEnv() {
    for (const char* name : ENV_NAMES) guard.unset(name);
    guard.set("COLUMNS", "80");
  }
};

// Keeps an absent value apart from an empty one: null matches Python's None, while an empty text
// stays "".
json optional_json(const OptionalText& value) {
  return value ? json(*value) : json(nullptr);
}

// The keys are the dest names of the script, which dumps its settings with vars(args). A new
// option needs an entry both here and there, or the comparison of successful parses fails.
json settings_json(const AgentSettings& s) {
  return {{"server", optional_json(s.server)},
          {"port", s.port},
          {"driveExec", s.driveExec},
          {"env_name", s.env_name},
          {"ssl", s.ssl},
          {"tvfgui", s.tvfgui},
          {"debug", s.debug},
          {"starttvf", s.starttvf},
          {"designMode", s.designMode},
          {"suiteRootFolder", s.suiteRootFolder},
          {"token", optional_json(s.token)},
          {"retryAuth", s.retryAuth},
          {"config_file", s.config_file},
          {"env_id", optional_json(s.env_id)},
          {"token_url", optional_json(s.token_url)},
          {"headless", s.headless},
          {"allowed_roots", optional_json(s.allowed_roots)},
          {"extraTvfArgs", s.extraTvfArgs}};
}

// Our outcome for one command line in the oracle's form.
json our_outcome(const std::vector<std::string>& args) {
  try {
    // A new Arguments for each command line, so that it sees the variables the calling test has
    // just set.
    return {{"status", 0}, {"settings", settings_json(Arguments().parse_args(args))}};
  } catch (const ArgumentsExit& exit) {
    // Each status carries just what the script reports for it: the message for left-over arguments
    // (1), the complete error output for usage errors (2). Help has status 0 without settings,
    // which sets it apart from a successful parse; its text is not compared here.
    json outcome = {{"status", exit.status()}};
    if (exit.status() == 1) outcome["message"] = exit.message();
    if (exit.status() == 2) outcome["stderr"] = exit.output();
    return outcome;
  }
}

// The same options declared to Python's argparse, with the left-over rule on top.
const char* const ARGPARSE_ORACLE = R"PY(
import argparse, contextlib, io, json, os, sys
ini = os.path.join(os.path.expanduser("~"), ".tavelornQOR.ini")
def build():
    p = argparse.ArgumentParser(prog="tavelornQORDesignAgent", description="Tavelorn QOR Agent")
    env = os.environ.get
    p.add_argument("-s", "--server", "--host-url", dest="server", default=env("QOR_HOST_URL"))
    p.add_argument("-p", "--port", dest="port", type=int, default=env("TAVDRIVE_PORT", 5400))
    p.add_argument("-e", "--driveExec", dest="driveExec", default=env("TAVDRIVE_EXEC", "/usr/local/bin/runscript"))
    p.add_argument("-n", "--name", "--env_name", dest="env_name", default=env("QOR_EXEC_ENV_NAME", ""))
    p.add_argument("--ssl", dest="ssl", action="store_true", default=True)
    p.add_argument("--no-ssl", dest="ssl", action="store_false")
    p.add_argument("--tvfgui", dest="tvfgui", action="store_true", default=True)
    p.add_argument("--no-tvfgui", dest="tvfgui", action="store_false")
    p.add_argument("--debug", dest="debug", action="store_true", default=False)
    p.add_argument("--no-start-tvf", dest="starttvf", action="store_false", default=True)
    p.add_argument("--design-mode", dest="designMode", action="store_true", default=False)
    p.add_argument("--suite-root-folder", dest="suiteRootFolder", default=env("TAVDRIVE_SUITE_ROOT", ""))
    p.add_argument("--token", dest="token", default=env("QOR_TOKEN"))
    p.add_argument("--retry-auth", dest="retryAuth", action="store_true", default=False)
    p.add_argument("-f", "--file", dest="config_file", default=env("QOR_AGENT_CONFIG_FILE", ini))
    p.add_argument("--env-id", dest="env_id", default=env("QOR_EXEC_ENV_ID"))
    p.add_argument("--token-url", dest="token_url", default=env("QOR_TOKEN_URL"))
    p.add_argument("--headless", dest="headless", action="store_true", default=False)
    p.add_argument("--allowed-roots", dest="allowed_roots", metavar="FOLDERS")
    return p
results = []
for case in json.load(sys.stdin):
    err = io.StringIO()
    try:
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
            args, left = build().parse_known_args(case)
    except SystemExit as e:
        outcome = {"status": e.code}
        if e.code == 2:
            outcome["stderr"] = err.getvalue()
        results.append(outcome)
        continue
    settings = vars(args)
    if not left:
        settings["extraTvfArgs"] = []
    elif left[0] == "--":
        settings["extraTvfArgs"] = left[1:]
    else:
        bad = left[:left.index("--")] if "--" in left else left
        results.append({"status": 1, "message": "Invalid argument(s): {}".format(bad)})
        continue
    results.append({"status": 0, "settings": settings})
print(json.dumps(results))
)PY";

// Runs the whole list in one Python process and returns one outcome per case, in the same order.
// The variables given in base are kept.
json oracle_outcomes(const std::vector<std::vector<std::string>>& cases, const test::ProcessOptions& base = {}) {
  test::ProcessOptions options = base;
  options.stdin_text = json(cases).dump();
  options.env["COLUMNS"] = "80";
  for (const char* name : ENV_NAMES) {
    // The missing names are entered without a value rather than as empty text. An empty
    // TAVDRIVE_PORT would count as set, and the script would try to convert it to a number and
    // fail.
    if (!options.env.count(name)) options.env[name] = std::nullopt;
  }
  const auto result = test::run_process({test::PYTHON, "-c", ARGPARSE_ORACLE}, options);
  // This cannot be an ASSERT, because fatal assertions need a function that returns void. A Python
  // traceback shows up in err.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return json::parse(result.out);
}

void expect_same_as_argparse(const std::vector<std::vector<std::string>>& cases,
                             const std::map<std::string, std::string>& env = {}) {
  CleanEnv clean;
  test::ProcessOptions options;
  // The values go to both sides: into this process for our parser and into the options for the
  // script.
  for (const auto& [name, value] : env) {
    clean.guard.set(name, value);
    options.env[name] = value;
  }
  const json expected = oracle_outcomes(cases, options);
  // Fatal, since the loop below uses the same index for both lists.
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(our_outcome(cases[i]), expected[i]) << "arguments: " << json(cases[i]).dump();
  }
}

TEST(Arguments, OptionsAliasesPrefixesAndValueFormsBehaveAsArgparse) {
  // Long names may be shortened while they stay unique: --po is --port and --token-u is
  // --token-url. When an option is repeated the last one wins, so --ser h2 replaces h1. A value
  // may begin with a dash if it looks like a negative number (-5) or contains a blank (-x y).
  // Numbers are read as Python's int() does, so " 12 " is 12 and +3 is 3.
  expect_same_as_argparse({
      {},
      {"-s",
       "https://qor.example.com:8443",
       "-p",
       "5401",
       "-e",
       "/opt/tool",
       "-n",
       "env one",
       "--no-ssl",
       "--no-tvfgui",
       "--debug",
       "--no-start-tvf",
       "--design-mode",
       "--suite-root-folder",
       "/suites",
       "--token",
       "t",
       "--retry-auth",
       "-f",
       "/c.ini",
       "--env-id",
       "E1",
       "--token-url",
       "https://id/token"},
      {"--host-url=h1", "--po=7", "-p5402", "--ser", "h2"},
      {"--tvf", "--no-tvfgui", "--tvfgui", "--no-ssl", "--ssl"},
      {"--name", "a", "--env_name", "b", "-nc"},
      {"-p", "-5"},
      {"-p", " 12 "},
      {"-p", "+3"},
      {"-s", "-x y"},
      {"-s="},
      {"-sfoo"},
      {"--suite", "/s", "--retry", "--design", "--token-u", "u", "--env-", "e"},
      {"--headless", "--env-id", "E1"},
      {"--hea", "--", "-x"},
      {"--allowed-roots", "/lab/data:/srv", "--allow=*"},
  });
}

TEST(Arguments, LeftOversBecomeToolArgumentsOrInvalidArguments) {
  // Words that no option takes are accepted only behind a leading --, which itself is dropped:
  // --debug -- --port 9 leaves the port alone and passes on --port and 9. Otherwise the message
  // names the words before the --, so -q -- -x complains about -q alone. A bare -5 is no option's
  // value here and is invalid as well.
  expect_same_as_argparse({
      {"--", "-x", "y"},
      {"--"},
      {"--debug", "--", "--port", "9"},
      {"-q", "--", "-x"},
      {"foo"},
      {"-x", "y"},
      {"--unknown=3", "--debug"},
      {"-"},
      {"--debug", "x", "--", "y"},
      {"-5"},
  });
}

TEST(Arguments, UsageErrorsAsArgparseReportsThem) {
  // Shortened names that fit several options are errors: --no fits --no-ssl, --no-tvfgui and
  // --no-start-tvf, and --he fits --help and --headless. Words are handled from left to right, so
  // -p abc -h fails on the number while -h -p abc ends with help and status 0. An unknown option
  // does not prevent help, because left-overs are judged after parsing.
  expect_same_as_argparse({
      {"-p", "abc"},
      {"--port=4.5"},
      {"-p"},
      {"-s", "--ssl"},
      {"--no"},
      {"--tok", "x"},
      {"--env"},
      {"--ssl=1"},
      {"-hx"},
      {"-p", "abc", "-h"},
      {"-h", "-p", "abc"},
      {"--he"},
      {"-x", "-h"},
  });
}

TEST(Arguments, DefaultsComeFromTheEnvironment) {
  const std::map<std::string, std::string> env = {{"QOR_HOST_URL", "https://env.example.com"},
                                                  {"TAVDRIVE_PORT", "6000"},
                                                  {"TAVDRIVE_EXEC", "/env/tool"},
                                                  {"QOR_EXEC_ENV_NAME", "env name"},
                                                  {"TAVDRIVE_SUITE_ROOT", "/env/s"},
                                                  {"QOR_AGENT_CONFIG_FILE", "/env.ini"},
                                                  {"QOR_EXEC_ENV_ID", "env-id"},
                                                  {"QOR_TOKEN_URL", "https://env/token"},
                                                  {"QOR_TOKEN", "env-token"}};
  // The empty command line takes all its values from the variables, with the port text converted
  // to a number. In the second one the options replace port, server and token, and the other
  // variables still apply.
  expect_same_as_argparse({{}, {"-p", "1", "-s", "cli", "--token", "cli-token"}}, env);
}

TEST(Arguments, BadPortFromTheEnvironmentFailsUnlessTheOptionIsGiven) {
  // A default that comes as text is converted only when the option is absent. So abc fails for the
  // empty line and for --debug, but does no harm beside -p 5401. Checking the variable earlier
  // would break that second case.
  expect_same_as_argparse({{}, {"-p", "5401"}, {"--debug"}}, {{"TAVDRIVE_PORT", "abc"}});
  // A variable that is set but empty is no number either; it does not fall back to 5400.
  expect_same_as_argparse({{}}, {{"TAVDRIVE_PORT", ""}});

  // The message is also spelled out here, since the comparison looks only at the complete output
  // of a usage error and not at message().
  CleanEnv clean;
  clean.guard.set("TAVDRIVE_PORT", "abc");
  try {
    Arguments().parse_args({});
    FAIL() << "expected a usage error";
  } catch (const ArgumentsExit& exit) {
    EXPECT_EQ(exit.status(), 2);
    EXPECT_EQ(exit.message(), "argument -p/--port: invalid int value: 'abc'");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(exit.output().rfind("usage: tavelornQORDesignAgent [-h]", 0), 0u);
  }
}

TEST(Arguments, EnvironmentIsReadAtConstruction) {
  CleanEnv clean;
  clean.guard.set("QOR_EXEC_ENV_ID", "before");
  // Takes its copy of the defaults now; the later change must reach only the Arguments made after
  // it.
  const Arguments arguments;
  clean.guard.set("QOR_EXEC_ENV_ID", "after");
  EXPECT_EQ(arguments.parse_args({}).env_id, "before");
  EXPECT_EQ(Arguments().parse_args({}).env_id, "after");
}

TEST(Arguments, TerminatorIsAlwaysLeftOverEvenAfterAnOptionValue) {
  // Older argparse versions let "-p 5 --" swallow the "--"; the tool arguments must survive.
  CleanEnv clean;
  // Fixed values are expected here instead of the script's answer, which would depend on the
  // Python version that runs it.
  const auto settings = Arguments().parse_args({"-p", "5401", "--", "-x"});
  EXPECT_EQ(settings.port, 5401);
  EXPECT_EQ(settings.extraTvfArgs, std::vector<std::string>{"-x"});
  try {
    Arguments().parse_args({"-p", "--", "5"});
    FAIL() << "a value cannot come after --";
  } catch (const ArgumentsExit& exit) {
    EXPECT_EQ(exit.message(), "argument -p/--port: expected one argument");
  }
}

TEST(Arguments, InvalidArgumentsMessageQuotesLikePython) {
  CleanEnv clean;
  try {
    Arguments().parse_args({"it's", "a\tb", "caf\xC3\xA9", "bad\xFF"});
    FAIL() << "expected invalid arguments";
  } catch (const ArgumentsExit& exit) {
    EXPECT_EQ(exit.status(), 1);
    EXPECT_EQ(exit.message(), "Invalid argument(s): [\"it's\", 'a\\tb', 'caf\xC3\xA9', 'bad\\udcff']");
    EXPECT_EQ(exit.output(), exit.message() + "\n");
  }
}

TEST(Arguments, HelpListsEveryOptionWithItsTextReflowedIntoAColumn) {
  CleanEnv clean;
  const Arguments arguments;
  try {
    // Help ends the parse where it stands, so the unknown -x behind it is not reported.
    arguments.parse_args({"--debug", "--help", "-x"});
    FAIL() << "expected help";
  } catch (const ArgumentsExit& exit) {
    EXPECT_EQ(exit.status(), 0);
    EXPECT_TRUE(exit.to_standard_output());
    const std::string& help = exit.output();
    EXPECT_EQ(help, arguments.format_help());
    EXPECT_EQ(help.rfind(arguments.format_usage() + "\nTavelorn QOR Agent\n\noptions:\n", 0), 0u);
    // The texts start in column 24. The names of --port with two blanks just fill that space, so
    // its text follows on the same line; those of --server are longer, so their line ends and the
    // text starts below.
    for (const char* fragment : {"  -s SERVER, --server SERVER, --host-url SERVER\n",
                                 "  -p PORT, --port PORT  The port to run Tavelorn Functional drive on\n",
                                 "  --no-start-tvf        Do not start Tavelorn Functional, expect it to already\n",
                                 "  -h, --help            show this help message and exit\n"}) {
      EXPECT_NE(help.find(fragment), std::string::npos) << fragment;
    }
    // Line feeds of the texts show as blanks; every line fits in the width.
    EXPECT_NE(help.find("default=5400 ENV_VAR: TAVDRIVE_PORT\n"), std::string::npos);
    EXPECT_NE(help.find("\"https://qor.example.com\". ENV_VAR: QOR_HOST_URL"), std::string::npos);
    // A token on the command line is for all to see: the help says so and names the variable.
    const std::string reflowed = std::regex_replace(help, std::regex("\\s+"), " ");
    EXPECT_NE(reflowed.find("visible to other users of this machine in the list of processes: prefer the "
                            "environment variable. ENV_VAR: QOR_TOKEN"),
              std::string::npos)
        << help;
    std::size_t start = 0;
    while (start < help.size()) {
      const auto end = help.find('\n', start);
      // The usable width is two less than COLUMNS: 80 - 2 = 78.
      EXPECT_LE(end - start, 78u) << help.substr(start, end - start);
      start = end + 1;
    }
  }
}

TEST(Arguments, ParsesTheProcessCommandLine) {
  CleanEnv clean;
  // The first word is the program's own path and is not parsed as an argument.
  set_process_arguments({"/opt/agent/tavelornQORDesignAgent", "--debug", "--", "-y"});
  const auto settings = Arguments().parse_args();
  // The list is shared by the whole process, so it is emptied before other tests run.
  set_process_arguments({});
  EXPECT_TRUE(settings.debug);
  EXPECT_EQ(settings.extraTvfArgs, std::vector<std::string>{"-y"});
}

}  // namespace
}  // namespace qor::config
