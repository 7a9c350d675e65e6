// Launching the tool, relaying its output and environment, and shutting it down.
#include "driver_fixture.hpp"
#include "support/env_guard.hpp"

namespace qor::agent {
namespace {

// Compares line ends, so that what the log puts before the level does not matter.
bool any_line_ends_with(const std::vector<std::string>& lines, const std::string& tail) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(tail); });
}

TEST_F(DriverAgainstSim, OutputAndEnvironmentReachTheToolAndTheLog) {
  test::EnvGuard env;
  // Set before start(), because the tool receives its environment at launch. The two values differ
  // to show which of them arrives.
  env.set("LD_LIBRARY_PATH", "/bundle/lib").set("LD_LIBRARY_PATH_ORIG", "/orig/lib");
  // The byte E9 followed by a space is not valid UTF-8. The second text is empty, to see whether
  // an empty line is relayed as well.
  start({"-sim-say", "  caf\xe9 au lait  ", "-sim-say", ""});
  ASSERT_TRUE(eventually([&] { return log.contains("Drive interface listening"); }));
  const auto lines = log.lines();
  // The invalid byte has become U+FFFD, which is EF BF BD in UTF-8, and the blanks at both ends
  // are gone.
  EXPECT_TRUE(any_line_ends_with(lines, "[DEBUG] caf\xEF\xBF\xBD au lait"));
  EXPECT_TRUE(any_line_ends_with(lines, "[DEBUG] "));
  EXPECT_TRUE(any_line_ends_with(lines, "[DEBUG] QOR_TVF_CLIENT_ID=client-7"));
  // The tool reports just the length of the secret, 7 for "s3cret!", and the last check of this
  // test makes sure that the text itself is nowhere in the log.
  EXPECT_TRUE(any_line_ends_with(lines, "[DEBUG] QOR_TVF_CLIENT_SECRET is set (7 characters)"));
  EXPECT_TRUE(any_line_ends_with(lines, "[DEBUG] LD_LIBRARY_PATH=/orig/lib"));
  EXPECT_TRUE(log.contains("Option -qor-base-url = https://qor.example"));
  EXPECT_TRUE(log.contains("Option -qor-execution-environment-id = env-42"));
  EXPECT_FALSE(log.contains("s3cret!"));
}

// With no original value to put back, the variable is taken out of the tool's environment instead
// of being passed on with the bundle's path.
TEST_F(DriverAgainstSim, LibraryPathIsRemovedWithoutTheOriginal) {
  test::EnvGuard env;
  env.set("LD_LIBRARY_PATH", "/bundle/lib").unset("LD_LIBRARY_PATH_ORIG");
  start();
  EXPECT_TRUE(eventually([&] { return log.contains("LD_LIBRARY_PATH is not set"); }));
}

TEST_F(DriverAgainstSim, QuitEndsTheTool) {
  start();
  // Kept for the check after close(), when the process must be gone.
  const int pid = driver->tool_pid().value();
  driver->close();
  EXPECT_FALSE(driver->tvf_running());
  EXPECT_TRUE(log.contains("Quitting Tavelorn Functional"));
  EXPECT_TRUE(eventually([&] { return log.contains("TVF exited with status code 0"); }));
  EXPECT_FALSE(log.contains("has failed to exit"));
  EXPECT_FALSE(process::exists(pid));
  driver->init_ed();  // a later registration does not start it again
  EXPECT_EQ(count("Starting Tavelorn Functional with command"), 1u);
}

TEST_F(DriverAgainstSim, AToolIgnoringQuitIsLeftRunningWithoutItsDescendants) {
  auto timeouts = test_timeouts();
  // close() waits this long for the tool to quit before it turns to killing, so a short wait keeps
  // the test quick.
  timeouts.quit_wait = 1s;
  start({"-sim-children", "2", "-sim-rule", "Quit ignore"}, timeouts);
  const int pid = driver->tool_pid().value();
  // All four have to be running before close(), since a process started later could be missing
  // from those it kills.
  ASSERT_TRUE(eventually([&] { return process::descendants(pid).size() == 4; }));  // two children, two grandchildren

  driver->close();
  // The tool itself survives, as just its descendants are killed; the fixture's TearDown() ends it
  // afterwards.
  EXPECT_TRUE(process::exists(pid));
  // A killed process takes a moment to be gone.
  EXPECT_TRUE(eventually([&] {
    const auto left = process::descendants(pid);
    // A process can vanish between being listed and being looked at, so each listed one is checked
    // again.
    return std::none_of(left.begin(), left.end(), process::exists);
  }));
  EXPECT_TRUE(log.contains("Tavelorn Functional has failed to exit, killing"));
  EXPECT_TRUE(log.contains("Killing children of process " + std::to_string(pid)));
  EXPECT_EQ(count("Killed child process tvf-sim"), 4u);
}

TEST_F(DriverAgainstSim, AToolThatEndsOnItsOwnIsNotRelaunched) {
  // Does not wait for the port, as the tool ends by itself and may never open it.
  start({"-sim-exit", "3"}, test_timeouts(), false);
  ASSERT_TRUE(eventually([&] { return log.contains("TVF exited with status code 3"); }));
  // The launch is not repeated although no tool is running any more, so the log still shows a
  // single start.
  driver->init_ed();
  EXPECT_EQ(count("Starting Tavelorn Functional with command"), 1u);
  driver->close();
  EXPECT_FALSE(log.contains("Quitting Tavelorn Functional"));
}

TEST_F(DriverAgainstSim, AToolThatClosesItsOutputIsStillServedAndQuit) {
  start({"-sim-close-output"});
  EXPECT_TRUE(failure_of(driver->send("execute", Value("put 1"))).empty());
  // The end of the tool's output is not taken for the end of its process: no exit is logged until
  // close() has made it quit.
  EXPECT_FALSE(log.contains("TVF exited with status code"));
  driver->close();
  EXPECT_TRUE(eventually([&] { return log.contains("TVF exited with status code 0"); }));
}

}  // namespace
}  // namespace qor::agent
