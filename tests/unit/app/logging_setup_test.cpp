/*
 * Checks how the logging set-up reads its environment variables and where messages end up. The
 * path and count functions are called directly first; then whole set-ups write to files in a
 * temporary folder, and the results are read back after teardown. Each test sets the variables
 * through its own guard before calling the code, which takes its settings from them.
 */
#include "app/logging_setup.hpp"

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace qor::app {
namespace {

namespace fs = std::filesystem;

// Settings are removed one by one to show their order: the explicit file, then XDG_CACHE_HOME,
// then .cache below HOME.
TEST(LoggingSetup, LogFileIsConfiguredOrBelowTheUserCacheFolder) {
  test::EnvGuard env;
  env.set("AGENT_LOG_FILE", "/var/tmp/agent.log");
  EXPECT_EQ(log_file_path(), "/var/tmp/agent.log");
  env.unset("AGENT_LOG_FILE").set("XDG_CACHE_HOME", "/xdg/cache").set("HOME", "/home/tester");
  EXPECT_EQ(log_file_path(), "/xdg/cache/agent/log/log.txt");
  env.unset("XDG_CACHE_HOME");
  EXPECT_EQ(log_file_path(), "/home/tester/.cache/agent/log/log.txt");
}

// Unset gives the default of 60 and blanks around a number are accepted, but a variable set to an
// empty string is an error, as is a number with anything after it, such as "12x".
TEST(LoggingSetup, RotatedLogCountMustBeAWholeNumber) {
  test::EnvGuard env;
  env.unset("QOR_SERVER_MAX_ROTATED_LOG_COUNT");
  EXPECT_EQ(max_rotated_log_count(), 60);
  env.set("QOR_SERVER_MAX_ROTATED_LOG_COUNT", " 7 ");
  EXPECT_EQ(max_rotated_log_count(), 7);
  for (const char* bad : {"abc", "", "1.5", "12x"}) {
    env.set("QOR_SERVER_MAX_ROTATED_LOG_COUNT", bad);
    try {
      max_rotated_log_count();
      FAIL() << bad;
    } catch (const LoggingSetupError& error) {
      EXPECT_NE(std::string(error.what()).find("QOR_SERVER_MAX_ROTATED_LOG_COUNT must be a whole number"),
                std::string::npos);
    }
  }
}

// Of five messages three arrive: the debug one is below the info level and the last comes after
// teardown. Level names fill exactly five characters, so INFO is padded and WARNING is cut to
// WARNI.
TEST(LoggingSetup, EveryLoggerReachesTheFileAndTheQueueAtTheGivenLevel) {
  test::TempDir dir;
  test::EnvGuard env;
  const fs::path file = dir / "nested" / "folders" / "log.txt";
  env.set("AGENT_LOG_FILE", file.string()).unset("QOR_SERVER_MAX_ROTATED_LOG_COUNT");
  auto queue = std::make_shared<log::LogQueue>();
  setup_logging(log::Level::info, queue);
  log::get()->debug("not at this level");
  log::get()->info("root info");
  log::get("tvf")->warn("tool warning");
  log::get("versioned-asset-manager")->error("vam error");
  teardown_logging();
  log::get()->info("after teardown");

  const std::string text = test::read_file(file);
  EXPECT_EQ(text.find("not at this level"), std::string::npos);
  EXPECT_NE(text.find("[INFO ] root info\n"), std::string::npos);
  EXPECT_NE(text.find("[WARNI] tool warning\n"), std::string::npos);
  EXPECT_NE(text.find("[ERROR] vam error\n"), std::string::npos);
  EXPECT_EQ(text.find("after teardown"), std::string::npos);
  // Fatal on a wrong count, because the lines below take the first record and dereference it.
  ASSERT_EQ(queue->size(), 3u);
  const auto first = queue->get_nowait();
  EXPECT_EQ(first->levelno, 20);
  EXPECT_TRUE(first->line.ends_with("[INFO ] root info")) << first->line;  // no line feed in the queue
}

TEST(LoggingSetup, ASecondSetUpReplacesTheOutputs) {
  test::TempDir dir;
  test::EnvGuard env;
  env.set("AGENT_LOG_FILE", (dir / "first.txt").string());
  setup_logging(log::Level::debug);
  env.set("AGENT_LOG_FILE", (dir / "second.txt").string());
  setup_logging(log::Level::debug);
  log::get()->debug("only in the second");
  teardown_logging();
  // An empty first file also shows that setting up and replacing outputs writes no lines of its
  // own.
  EXPECT_EQ(test::read_file(dir / "first.txt"), "");
  EXPECT_NE(test::read_file(dir / "second.txt").find("[DEBUG] only in the second"), std::string::npos);
}

TEST(LoggingSetup, StartUpErrorsForBadCountAndUncreatableFolder) {
  test::TempDir dir;
  test::EnvGuard env;
  // A regular file used as a parent folder makes creating the folders fail whatever the user's
  // permissions.
  const fs::path blocker = dir.write("plain-file", "x");
  env.set("AGENT_LOG_FILE", (blocker / "sub" / "log.txt").string());
  try {
    setup_logging(log::Level::debug);
    FAIL() << "a folder below a file cannot be made";
  } catch (const LoggingSetupError& error) {
    EXPECT_NE(std::string(error.what()).find("Cannot create the log folder"), std::string::npos) << error.what();
  }
  env.set("AGENT_LOG_FILE", dir.path().string());  // a folder is not a log file
  EXPECT_THROW(setup_logging(log::Level::debug), LoggingSetupError);
  // The path is usable this time, so only the count can cause the error.
  env.set("AGENT_LOG_FILE", (dir / "log.txt").string()).set("QOR_SERVER_MAX_ROTATED_LOG_COUNT", "many");
  EXPECT_THROW(setup_logging(log::Level::debug), LoggingSetupError);
  EXPECT_FALSE(fs::exists(dir / "log.txt"));  // stopped before any output was made
}

}  // namespace
}  // namespace qor::app
