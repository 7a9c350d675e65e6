/*
 * Checks how the words of a suites command line become a command with its operand and options. The
 * tests hand parse_suites_command_line the words without a program name and look at the fields of
 * what it returns. Help and usage errors come back another way, as a thrown config::ArgumentsExit
 * that carries the exit status and the text to print. Defaults for the environment options are
 * read from variables, which the options on the command line override.
 */
#include "cli/suites_command_line.hpp"

#include "config/arguments_exit.hpp"
#include "support/env_guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qor::cli {
namespace {

using ::testing::HasSubstr;

TEST(SuitesCommandLine, OptionsMayStandBeforeOrAfterTheCommand) {
  // The spellings must all give the same result: command first, command in the middle, and a value
  // joined with =. The id stays the text "7"; it is not turned into a number.
  const std::vector<std::vector<std::string>> spellings = {
      {"list", "--json", "-f", "lab.ini", "--env-id", "7"},
      {"-f", "lab.ini", "--env-id", "7", "list", "--json"},
      {"--json", "-f", "lab.ini", "list", "--env-id=7"},
  };
  for (const auto& args : spellings) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto line = parse_suites_command_line(args);
    EXPECT_EQ(line.command, SuitesCommand::list);
    EXPECT_TRUE(line.json);
    EXPECT_EQ(line.environment.config_file, "lab.ini");
    EXPECT_EQ(line.environment.env_id, "7");
  }
}

TEST(SuitesCommandLine, EachCommandWithItsOperandAndOptions) {
  auto line = parse_suites_command_line({"upload", "Login.suite", "--version", "release 3", "--space", "Lab"});
  EXPECT_EQ(line.command, SuitesCommand::upload);
  EXPECT_EQ(line.suite, "Login.suite");
  EXPECT_EQ(line.version_name, "release 3");
  EXPECT_EQ(line.space, "Lab");

  // With neither option the answer is refuse, so replacing or keeping local changes has to be
  // asked for. The option may stand on either side of the suite name.
  const struct {
    std::vector<std::string> args;
    LocalChanges local_changes;
  } downloads[] = {
      {{"download", "Login.suite"}, LocalChanges::refuse},
      {{"download", "--overwrite", "Login.suite"}, LocalChanges::overwrite},
      {{"download", "Login.suite", "--keep-local-changes"}, LocalChanges::keep},
  };
  for (const auto& d : downloads) {
    line = parse_suites_command_line(d.args);
    EXPECT_EQ(line.command, SuitesCommand::download);
    EXPECT_EQ(line.suite, "Login.suite");
    EXPECT_EQ(line.local_changes, d.local_changes);
  }
}

TEST(SuitesCommandLine, TheEnvironmentDefaultsAreTheAgents) {
  test::EnvGuard env;
  env.set("QOR_EXEC_ENV_ID", "lab-7")
      .set("QOR_AGENT_CONFIG_FILE", "/etc/lab.ini")
      .set("TAVDRIVE_SUITE_ROOT", "/suites");
  auto line = parse_suites_command_line({"list"});
  EXPECT_EQ(line.environment.env_id, "lab-7");
  EXPECT_EQ(line.environment.config_file, "/etc/lab.ini");
  EXPECT_EQ(line.environment.suiteRootFolder, "/suites");
  // Options win over variables: lab-8 replaces lab-7 and /other replaces /suites.
  line = parse_suites_command_line({"list", "--env-id", "lab-8", "--suite-root-folder", "/other"});
  EXPECT_EQ(line.environment.env_id, "lab-8");
  EXPECT_EQ(line.environment.suiteRootFolder, "/other");
}

TEST(SuitesCommandLine, HelpAndUsageErrorsEndTheProgram) {
  // The output is only a fragment to be found in the full text. Help has status 0 even after a
  // complete command, as in download X -h, while usage errors have status 2. An option that exists
  // but belongs to another command is an error too, not ignored.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output;
  } cases[] = {
      {{"--help"}, 0, "SYNOPSIS"},
      {{"download", "X", "-h"}, 0, "EXIT STATUS"},
      {{}, 2, "qor-suites: error: no command given"},
      {{"lsit"}, 2, "unknown command 'lsit'"},
      {{"download"}, 2, "download needs the name of a suite"},
      {{"spaces", "extra"}, 2, "unexpected argument 'extra'"},
      {{"list", "--space"}, 2, "--space"},
      {{"list", "-x"}, 2, "unrecognised option '-x'"},
      {{"status", "X", "--version", "v"}, 2, "--version goes with upload only"},
      {{"list", "--keep-local-changes"}, 2, "--keep-local-changes goes with download only"},
      {{"download", "X", "--json"}, 2, "--json goes with spaces, list and status only"},
      {{"download", "X", "--overwrite", "--keep-local-changes"}, 2, "exclude each other"},
      {{"list", "-p", "many"}, 2, "invalid int value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    try {
      parse_suites_command_line(c.args);
      // Reached only when the parser returns, which none of these lines may let it do.
      ADD_FAILURE() << "parsed";
    } catch (const config::ArgumentsExit& exit) {
      EXPECT_EQ(exit.status(), c.status);
      EXPECT_THAT(exit.output(), HasSubstr(c.output));
    }
  }
}

}  // namespace
}  // namespace qor::cli
