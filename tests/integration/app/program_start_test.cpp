// The program's start-up as seen from outside: exit statuses, standard output and error, log file.
#include "base/process.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <sstream>

namespace qor {
namespace {

namespace fs = std::filesystem;

struct Start {
  test::TempDir dir;
  test::ProcessOptions options;
  fs::path log_file = dir / "logs" / "log.txt";

  Start() {
    options.env["HOME"] = dir.path().string();
    options.env["AGENT_LOG_FILE"] = log_file.string();
    options.env["COLUMNS"] = "80";
    for (const char* name : {"TAVDRIVE_PORT", "QOR_SERVER_MAX_ROTATED_LOG_COUNT", "XDG_CACHE_HOME", "QOR_HOST_URL",
                             "QOR_AGENT_CONFIG_FILE"}) {
      options.env[name] = std::nullopt;
    }
  }
  test::ProcessResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), AGENT_EXE);
    return test::run_process(args, options);
  }
};

TEST(ProgramStart, HelpGoesToStandardOutputWithStatusZero) {
  Start start;
  const auto result = start.run({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.rfind("usage: tavelornQORDesignAgent [-h] [-s SERVER]", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("--token-url TOKEN_URL"), std::string::npos);
  EXPECT_EQ(result.err, "");
}

TEST(ProgramStart, InvalidArgumentsEndWithStatusOne) {
  Start start;
  const auto result = start.run({"-x", "y"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Invalid argument(s): ['-x', 'y']\n");
  EXPECT_EQ(result.out, "");
}

TEST(ProgramStart, BadValuesEndWithUsageAndStatusTwo) {
  Start start;
  auto result = start.run({"-p", "abc"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err.rfind("usage: tavelornQORDesignAgent", 0), 0u) << result.err;
  EXPECT_TRUE(result.err.ends_with("tavelornQORDesignAgent: error: argument -p/--port: invalid int value: 'abc'\n"))
      << result.err;

  start.options.env["TAVDRIVE_PORT"] = "54o0";
  result = start.run({});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(result.err.ends_with("error: argument -p/--port: invalid int value: '54o0'\n")) << result.err;
}

TEST(ProgramStart, AHeadlessRunWithAMissingConfigurationFileSaysSoAndEndsWithStatusTwo) {
  Start start;
  const std::string missing = (start.dir / "no" / "such.ini").string();
  const std::string expected = "Cannot run the agent session: The configuration file '" + missing +
                               "' (given with -f or QOR_AGENT_CONFIG_FILE) does not exist\n";
  auto result = start.run({"--headless", "-f", missing, "--env-id", "lab-7"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(result.err.ends_with(expected)) << result.err;

  start.options.env["QOR_AGENT_CONFIG_FILE"] = missing;
  result = start.run({"--headless", "--env-id", "lab-7"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(result.err.ends_with(expected)) << result.err;
}

TEST(ProgramStart, TheWindowRunsUntilSigtermAndSavesTheSettingsOnTheWayOut) {
  Start start;
  auto environment = process::current_environment();
  for (const auto& [name, value] : start.options.env) {
    if (value) {
      environment[name] = *value;
    } else {
      environment.erase(name);
    }
  }
  environment["QT_QPA_PLATFORM"] = "offscreen";
  auto agent = process::ChildProcess::spawn({{AGENT_EXE, "--debug", "--", "-toolArg"}, environment});
  const fs::path settings = start.dir / ".tavelornAIagent.ini";
  std::string output;
  while (auto line = agent->read_line()) {
    output += *line + "\n";
    if (*line == "Loading " + settings.string()) break;
  }
  ASSERT_NE(output.find("Loading " + settings.string()), std::string::npos) << output;
  // The window answers signals from before it loads the settings.
  ::kill(agent->pid(), SIGTERM);
  const auto status = agent->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the program did not end after SIGTERM";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(fs::exists(settings));
  const std::string log = test::read_file(start.log_file);
  EXPECT_NE(log.find("[INFO ] Tavelorn QOR Design Agent 26.2.2+8 (build 15164907363) started"), std::string::npos)
      << log;
}

TEST(ProgramStart, LogFileDefaultsToTheUserCacheFolder) {
  Start start;
  start.options.env["AGENT_LOG_FILE"] = std::nullopt;
  start.run({"--headless"});
  EXPECT_TRUE(fs::exists(start.dir / ".cache" / "agent" / "log" / "log.txt"));
}

// Standard error written to a file that JOURNAL_STREAM names (as systemd does for a service) or to
// a file it does not name (a child of a service whose output was redirected).
std::string console_lines(Start& start, bool named_by_journal_stream) {
  const fs::path console = start.dir.write("console.txt", "");
  struct stat status {};
  EXPECT_EQ(::stat(console.c_str(), &status), 0);
  const auto inode = static_cast<unsigned long long>(status.st_ino) + (named_by_journal_stream ? 0 : 1);
  start.options.env["JOURNAL_STREAM"] = fmt::format("{}:{}", static_cast<unsigned long long>(status.st_dev), inode);
  test::run_process({"/bin/sh", "-c", "exec \"$0\" --headless 2>\"$1\"", AGENT_EXE, console.string()}, start.options);
  return test::read_file(console);
}

TEST(ProgramStart, UnderTheJournalConsoleLinesCarryTheirPriorityAndNoTime) {
  Start start;
  const std::string lines = console_lines(start, true);
  EXPECT_NE(lines.find("<6>Tavelorn QOR Design Agent 26.2.2+8 (build 15164907363) started\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("<3>"), std::string::npos) << "the incomplete settings are an error: " << lines;
  // No line carries a time of its own (the entry point's own messages have no prefix at all).
  std::istringstream each(lines);
  for (std::string line; std::getline(each, line);) {
    EXPECT_FALSE(line.size() > 4 && std::isdigit(static_cast<unsigned char>(line[0])) && line[4] == '-') << line;
  }
  // The log file keeps its own time stamps.
  EXPECT_NE(test::read_file(start.log_file).find("[INFO ] Tavelorn QOR Design Agent"), std::string::npos);
}

TEST(ProgramStart, AJournalStreamOfAnotherFileKeepsTheUsualLines) {
  Start start;
  const std::string lines = console_lines(start, false);
  EXPECT_NE(lines.find("[INFO ] Tavelorn QOR Design Agent 26.2.2+8"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("<6>"), std::string::npos) << lines;
}

TEST(ProgramStart, LoggingProblemsStopTheStartWithAMessage) {
  Start start;
  start.options.env["QOR_SERVER_MAX_ROTATED_LOG_COUNT"] = "sixty";
  auto result = start.run({});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.err.find("QOR_SERVER_MAX_ROTATED_LOG_COUNT must be a whole number, not 'sixty'"), std::string::npos)
      << result.err;

  start.options.env["QOR_SERVER_MAX_ROTATED_LOG_COUNT"] = std::nullopt;
  start.options.env["AGENT_LOG_FILE"] = (start.dir.write("a-file", "x") / "log.txt").string();
  result = start.run({});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.err.find("Cannot create the log folder"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace qor
