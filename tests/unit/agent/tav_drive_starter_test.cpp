/*
 * Tests the driver that launches Tavelorn Functional and sends it commands over XML-RPC, without
 * the real tool. The command line, the tool's environment and the answer texts are checked as
 * plain values. Commands are sent to a port where nothing listens, so they end in the driver's
 * failure result. The launch tests run ordinary system programs instead of the tool and follow the
 * launch, which happens in the background, through the captured log.
 */
#include "agent/tav_drive_starter.hpp"

#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace qor::agent {
namespace {

using namespace std::chrono_literals;
using xmlrpc::Array;
using xmlrpc::DateTime;
using xmlrpc::Nil;
using xmlrpc::Struct;
using xmlrpc::Value;

// The defaults describe the driver behind BASE_COMMAND. Tests name just the fields they change,
// and designated initializers must follow the order of declaration here. With start_tvf false,
// init_ed() does not launch a process.
struct DriverArgs {
  std::string drive_exec = "/opt/tvf/runscript";
  int port = 5400;
  bool tvfgui = false;
  bool ssl = true;
  bool debug = false;
  bool start_tvf = false;
  std::vector<std::string> extra;
};

// The client id and the secret are distinctive strings, so that the tests can search the command
// line and the environment for them.
std::unique_ptr<TavDriveStarter> make_driver(const DriverArgs& a) {
  return std::make_unique<TavDriveStarter>(a.drive_exec, a.port, a.tvfgui, "Lab 7", "DESIGN", "/suites",
                                           "qor.example:8443", a.ssl, a.debug, a.start_tvf, a.extra, "client-7",
                                           "s3cret!", "/home/t/.tavelornQOR.ini", "env-42");
}

// Polls every 10 ms until the condition holds or the limit has passed. The check after the loop
// counts a condition that came true during the last sleep.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Counts lines that contain the fragment, not occurrences, so a fragment found twice in one line
// counts once. The lines are copied first, so logging that goes on meanwhile does not disturb the
// count.
std::size_t count_lines(const test::LogCapture& log, const std::string& fragment) {
  const auto lines = log.lines();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(fragment) != std::string::npos; }));
}

// The command for the defaults of DriverArgs. Tests change it by position: elements 4 and 6 are
// the two URLs whose scheme follows the ssl flag, and the last two are the output redirection
// pair. Inserting an element here means adjusting those positions and the expected count of 23.
const std::vector<std::string> BASE_COMMAND = {"/opt/tvf/runscript",
                                               "-driveport",
                                               "5400",
                                               "-qor-base-url",
                                               "https://qor.example:8443",
                                               "-qor-broker-url",
                                               "wss://qor.example:8443/mq/fedrive",
                                               "-qor-environment-name",
                                               "Lab 7",
                                               "-qor-environment-mode",
                                               "DESIGN",
                                               "-qor-suite-root",
                                               "/suites",
                                               "-BonjourDiscoveryEnabled",
                                               "0",
                                               "-DisableRZCPolling",
                                               "Yes",
                                               "-qor-ini-file",
                                               "/home/t/.tavelornQOR.ini",
                                               "-qor-execution-environment-id",
                                               "env-42",
                                               "-RedirectOutputToFile",
                                               "Yes"};

TEST(TavDriveCommandLine, BaseCaseHasTwentyThreeElements) {
  const auto driver = make_driver({});
  EXPECT_EQ(driver->tavDriveCommand(), BASE_COMMAND);
  EXPECT_EQ(driver->tavDriveCommand().size(), 23u);
}

TEST(TavDriveCommandLine, OptionalFlagsAndExtraArguments) {
  auto expected = BASE_COMMAND;
  expected[4] = "http://qor.example:8443";
  expected[6] = "ws://qor.example:8443/mq/fedrive";
  // The window option comes before the redirection pair, hence the insertion two places from the
  // end. The logging option and then the extra arguments follow after the pair.
  expected.insert(expected.end() - 2, {"-runGUI", "Yes"});
  expected.insert(expected.end(), {"-drivelogging", "1", "-x", "a b", "--"});
  // The extra arguments are passed on as they are: "a b" remains one element, and the closing "--"
  // is not dropped.
  const auto driver = make_driver({.tvfgui = true, .ssl = false, .debug = true, .extra = {"-x", "a b", "--"}});
  EXPECT_EQ(driver->tavDriveCommand(), expected);
}

TEST(TavDriveCommandLine, CloudSystemsAreEnabledOnceAtLaunch) {
  const auto driver = make_driver({.extra = {"-last"}});
  // The flag is set after construction but before init_ed(), where the option is added to the
  // command. The second init_ed() must not add it again.
  driver->cloud_sut_enabled = true;
  driver->init_ed();
  driver->init_ed();
  auto expected = BASE_COMMAND;
  expected.insert(expected.end(), {"-last", "-CloudSutEnabled", "Yes"});
  EXPECT_EQ(driver->tavDriveCommand(), expected);
  EXPECT_FALSE(driver->tvf_running());  // launching was not allowed
}

TEST(TavDriveCommandLine, CredentialsNeverOnTheCommandLine) {
  test::LogCapture log;
  const auto driver = make_driver({});
  // Writes the joined command to the log, so the log checks below see the same arguments that the
  // loop examines one by one.
  driver->display_tvf_command();
  for (const auto& arg : driver->tavDriveCommand()) {
    EXPECT_EQ(arg.find("s3cret"), std::string::npos);
    EXPECT_EQ(arg.find("client-7"), std::string::npos);
  }
  EXPECT_TRUE(log.contains("Starting Tavelorn Functional with command: \" /opt/tvf/runscript -driveport 5400 "));
  EXPECT_TRUE(log.contains("-RedirectOutputToFile Yes\""));
}

TEST(TavDriveEnvironment, CredentialsAndLibraryPath) {
  struct Case {
    process::Environment agent;
    std::optional<std::string> library_path;
  };
  // The agent's own LD_LIBRARY_PATH never reaches the tool in these cases. The value saved in
  // LD_LIBRARY_PATH_ORIG takes its place, even when it is empty; without a saved value the
  // variable is removed. In the last case a client id already present in the environment gives way
  // to the driver's own.
  const Case cases[] = {
      {{{"PATH", "/bin"}, {"LD_LIBRARY_PATH", "/bundle/lib"}, {"LD_LIBRARY_PATH_ORIG", "/usr/local/lib"}},
       "/usr/local/lib"},
      {{{"PATH", "/bin"}, {"LD_LIBRARY_PATH", "/bundle/lib"}}, std::nullopt},
      {{{"PATH", "/bin"}, {"LD_LIBRARY_PATH_ORIG", ""}}, ""},
      {{{"PATH", "/bin"}, {"QOR_TVF_CLIENT_ID", "stale"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto env = TavDriveStarter::tool_environment(c.agent, "client-7", "s3cret!");
    EXPECT_EQ(env.at("PATH"), "/bin");
    EXPECT_EQ(env.at("QOR_TVF_CLIENT_ID"), "client-7");
    EXPECT_EQ(env.at("QOR_TVF_CLIENT_SECRET"), "s3cret!");
    const auto found = env.find("LD_LIBRARY_PATH");
    // An absent variable maps to nullopt and not to an empty string, because the third case
    // expects the variable to be present and empty.
    EXPECT_EQ(found == env.end() ? std::nullopt : std::optional<std::string>(found->second), c.library_path);
  }
}

// Members are written as "key=value, " in their own order, including the comma after the last one.
// The struct under Result is spread out without braces, giving "Result=Status=Success, ", whereas
// a struct under another key such as Extra is shown in braces. Output goes through the filter
// first: the ">>> x" line disappears and "line <b>" becomes "line b".
TEST(TavDriveText, ResultTextFromAnAnswer) {
  const Struct answer{{"Output", ">>> x\nline <b>"}, {"Result", Struct{{"Status", "Success"}}}};
  EXPECT_EQ(TavDriveStarter::stringFromResponse(answer), "Output=line b, Result=Status=Success, ");

  const Struct mixed{{"ReturnValue", Array{"a", 1, true}},
                     {"Result", Struct{{"Errors", 1.0}, {"RunDate", DateTime{"20261216T08:19:53"}}, {"N", Nil{}}}},
                     {"Extra", Struct{{"k", "v"}}},
                     {"Output", 42}};
  EXPECT_EQ(TavDriveStarter::stringFromResponse(mixed),
            "ReturnValue=['a', 1, True], Result=Errors=1.0, RunDate=20261216T08:19:53, N=None, Extra={'k': 'v'}, "
            "Output=42, ");
  EXPECT_EQ(TavDriveStarter::stringFromResponse(Struct{{"Result", "plain"}}), "Result=plain, ");
  EXPECT_EQ(TavDriveStarter::stringFromResponse(Struct{}), "");
}

// Lines that begin with ">>>" or "<<<" are dropped, and angle brackets are removed from the rest.
// In the second case " >>> kept" starts with a space, so the line stays and loses just its
// brackets, which leaves two spaces before "kept". The text behaves as if split at line feeds and
// joined again: "one\n<<< end\n" keeps the line feed after "one", and a carriage return is left
// alone.
TEST(TavDriveText, OutputFilter) {
  struct Case {
    const char* output;
    const char* shown;
  };
  const Case cases[] = {
      {">>> put 1\n1\n<<< done", "1"},
      {"a <i>b</i>\n\n >>> kept\n<<<", "a ib/i\n\n  kept"},
      {"", ""},
      {"x\r\ny", "x\r\ny"},
      {"one\n<<< end\n", "one\n"},
      {">>> only\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TavDriveStarter::filterTavelornFunctionalOutput(c.output), c.shown) << c.output;
}

// The error text loses its angle brackets in both forms of the result. In the map the counts are
// strings such as "1.0", not numbers, so a comparison with a double would fail.
TEST(TavDriveText, FailureResultDropsAngleBrackets) {
  const auto failure = TavDriveStarter::failure_result("Fault 1: '<b>Script</b> failed'");
  const std::string error = "Fault 1: 'bScript/b failed'";
  EXPECT_EQ(failure.result, Value("Status=Failure, Errors=1.0, Successes=0.0, faultString=" + error));
  EXPECT_EQ(failure.result_map,
            (Struct{{"Output", error},
                    {"Result",
                     Struct{{"Status", "Failure"}, {"Errors", "1.0"}, {"Successes", "0.0"}, {"faultString", error}}}}));
}

// The log is declared before the driver, so it already captures when the driver is constructed and
// is still there when the driver is destroyed.
class TavDriveWithoutTool : public ::testing::Test {
 protected:
  test::LogCapture log;
  std::unique_ptr<TavDriveStarter> driver = make_driver({.port = test::free_port(), .extra = {}});
};

TEST_F(TavDriveWithoutTool, RefusedConnectionGivesTheFailureResult) {
  const std::string error = "Failed to establish XMLRPC communication with Tavelorn Functional";
  // The commands take arguments of different forms: a string, a struct or binary data. The
  // arguments are well formed, so what fails is the connection, and the outcome has to be the same
  // for the whole list.
  for (const auto& [cmd, arg] :
       std::vector<std::pair<std::string, Value>>{{"execute", "put 1"},
                                                  {"script", Struct{{"script", "put 1"}, {"path", "/x"}}},
                                                  {"ExecuteWithTimeout", xmlrpc::Binary{"put 1"}},
                                                  {"Update", ""},
                                                  {"EndSession", ""},
                                                  {"CaptureImage", Struct{{"path", "/x"}}},
                                                  {"GetScreen", Struct{{"path", "/x"}}}}) {
    const auto got = driver->send(cmd, arg);
    EXPECT_EQ(got.result, Value("Status=Failure, Errors=1.0, Successes=0.0, faultString=" + error)) << cmd;
    EXPECT_EQ(got.result_map.at("Output"), Value(error)) << cmd;
  }
  EXPECT_TRUE(log.contains("Failed to connect to TVF:\n"));
  EXPECT_TRUE(log.contains("Call to TVF failed: " + error));
  // The arguments are logged in Python notation, with single quotes and the members in the order
  // given.
  EXPECT_TRUE(log.contains("Executing on TVF: script({'script': 'put 1', 'path': '/x'})"));
}

// The path is checked before any connection is tried. The two absent log lines show this, since
// the port would refuse the call anyway and a failure result alone would prove little.
TEST_F(TavDriveWithoutTool, StartSessionOnAMissingPathDoesNotCallTheTool) {
  test::TempDir dir;
  const std::string missing = (dir / "no" / "such.suite").string();
  const auto got = driver->send("StartSession", Value(missing));
  const std::string error = "Unable to StartSession: path " + missing + " does not exist";
  EXPECT_EQ(got.result, Value("Status=Failure, Errors=1.0, Successes=0.0, faultString=" + error));
  EXPECT_FALSE(log.contains("Sending StartSession command"));
  EXPECT_FALSE(log.contains("Failed to connect to TVF"));
}

TEST_F(TavDriveWithoutTool, UnknownCommandsAndBadArgumentsNeverThrow) {
  const auto unknown = driver->send("Dance", Value(1));
  // An unknown command gives an empty text and an empty map, not the failure result, so a caller
  // can tell it from a command that was tried and failed.
  EXPECT_EQ(unknown.result, Value(""));
  EXPECT_TRUE(unknown.result_map.empty());
  EXPECT_TRUE(log.contains("Command Dance not recognised"));
  EXPECT_FALSE(log.contains("Sending"));

  // These are known commands with an argument of the wrong type or without a needed member. send()
  // has to turn such errors into a failure result with a Result struct, which the loop reads; an
  // exception would end the test.
  for (const auto& [cmd, arg] : std::vector<std::pair<std::string, Value>>{{"script", "not an object"},
                                                                           {"script", Struct{{"path", "/x"}}},
                                                                           {"CaptureImage", Struct{}},
                                                                           {"GetScreen", Array{}},
                                                                           {"StartSession", 5},
                                                                           {"ExecuteWithTimeout", Nil{}}}) {
    const auto got = driver->send(cmd, arg);
    EXPECT_EQ(got.result_map.at("Result").as_struct().at("Status"), Value("Failure")) << cmd;
  }
}

// Passes JSON as the argument instead of an XML-RPC value. The log line shows that it was
// converted to a struct with its members in the same order.
TEST_F(TavDriveWithoutTool, JsonArgumentsBecomeStructs) {
  const auto got = driver->send("CaptureImage", json::Json::parse(R"({"path": "/p", "imageName": "i.png"})"));
  EXPECT_EQ(got.result_map.at("Output"), Value("Failed to establish XMLRPC communication with Tavelorn Functional"));
  EXPECT_TRUE(log.contains("Executing on TVF: CaptureImage({'path': '/p', 'imageName': 'i.png'})"));
}

TEST(TavDriveLaunch, LaunchesAtMostOnceEvenWhenAskedTwiceAtOnce) {
  test::LogCapture log;
  // /bin/true ignores its arguments and exits with 0 at once, so it stands for a tool that ends on
  // its own.
  const auto driver = make_driver({.drive_exec = "/bin/true", .start_tvf = true, .extra = {}});
  std::thread other([&] { driver->init_ed(); });
  driver->init_ed();
  other.join();
  // This has to hold even if the program has already exited by now, so it tells that a launch took
  // place and not that a process is alive.
  EXPECT_TRUE(driver->tvf_running());
  ASSERT_TRUE(eventually([&] { return log.contains("TVF exited with status code 0"); }));
  driver->init_ed();  // the tool ended on its own: it is not launched again
  // Gives a wrong second launch time to reach the log before the lines are counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_lines(log, "Starting Tavelorn Functional with command"), 1u);
  EXPECT_EQ(count_lines(log, "TVF exited with status code"), 1u);
  driver->close();
  EXPECT_FALSE(driver->tvf_running());
  // The program had already ended, so close() has nothing to quit and must not log that it does.
  EXPECT_FALSE(log.contains("Quitting Tavelorn Functional"));
}

// The launch fails in the background, so init_ed() returns normally and the error shows in the log
// alone. No process id remains, and close() must not try to quit a tool that never ran.
TEST(TavDriveLaunch, AToolThatCannotStartIsLogged) {
  test::LogCapture log;
  const auto driver =
      make_driver({.drive_exec = "/nonexistent/runscript", .port = test::free_port(), .start_tvf = true, .extra = {}});
  driver->init_ed();
  ASSERT_TRUE(eventually([&] { return log.contains("Unable to start TVF"); }));
  EXPECT_EQ(driver->tool_pid(), std::nullopt);
  driver->close();
  EXPECT_FALSE(log.contains("Quitting Tavelorn Functional"));
}

TEST(TavDriveLaunch, CloseBeforeTheLaunchThreadStartsTheToolKeepsItFromStarting) {
  test::LogCapture log;
  // The program is one that exists, so a missing process id cannot be put down to a failed start.
  auto driver = std::make_unique<TavDriveStarter>("/bin/sh", test::free_port(), false, "n", "DESIGN", "/", "s", true,
                                                  false, true, std::vector<std::string>{}, "", "", "", "");
  driver->close();  // a session stopped straight after its registration
  // The launch asked for after close() still gets as far as its log line, which the test waits for
  // before it looks at the process id. Checking earlier could pass merely because the launch had
  // not been reached yet.
  driver->init_ed();
  ASSERT_TRUE(eventually([&] { return log.contains("Tavelorn Functional is not started"); }));
  EXPECT_EQ(driver->tool_pid(), std::nullopt);
}

}  // namespace
}  // namespace qor::agent
