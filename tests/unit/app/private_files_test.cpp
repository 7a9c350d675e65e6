// What holds secrets or the server's traffic is the tester's alone: the settings file, the log
// folders the program makes (and its own default one), the log file.
#include "app/logging_setup.hpp"
#include "config/persistent_data.hpp"

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace qor::app {
namespace {

namespace fs = std::filesystem;

// Masking with 0777 leaves only the permission bits, so the file type in st_mode does not disturb
// the comparison. When stat fails the check fails without ending the test, and the zeroed struct
// makes the result 0.
unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

// The usual umask, whatever the test runner's is.
class UsualUmask {
 public:
  // umask hands back the mask it replaces, which the destructor needs: the mask belongs to the
  // whole process and would otherwise stay for later tests. Under 022 a plain 0666 creation gives
  // 0644, so 0600 below cannot come from a strict runner.
  UsualUmask() : previous_(::umask(022)) {}
  ~UsualUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(PrivateFiles, TheSettingsFileIsWrittenOwnerOnlyAlsoOverAnOpenOne) {
  UsualUmask umask;
  test::TempDir dir;
  test::EnvGuard env;
  env.set("LOGNAME", "tester");
  const fs::path file = dir / ".tavelornAIagent.ini";
  config::PersistentData data = config::persistentDataDefaults();
  config::savePersistentData(data, file);
  EXPECT_EQ(mode_of(file), 0600u);

  // A creation mode applies only to new files, so the second save has to tighten the one that
  // already exists.
  fs::permissions(file, fs::perms(0644));
  config::savePersistentData(data, file);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(PrivateFiles, LogFoldersTheProgramMakesAndItsLogFileAreOwnerOnly) {
  UsualUmask umask;
  test::TempDir dir;
  test::EnvGuard env;
  env.unset("QOR_SERVER_MAX_ROTATED_LOG_COUNT");
  // A known mode on the parent lets the last check notice a change to it.
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path file = dir / "nested" / "folders" / "log.txt";
  env.set("AGENT_LOG_FILE", file.string());
  setup_logging(log::Level::info, nullptr);
  log::get()->info("a line");
  teardown_logging();
  EXPECT_EQ(mode_of(dir / "nested"), 0700u);
  EXPECT_EQ(mode_of(dir / "nested" / "folders"), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir.path()), 0755u) << "a folder the program did not make is left as it is";
}

TEST(PrivateFiles, TheDefaultLogFolderIsMadeOwnerOnlyEvenWhenAnEarlierVersionLeftItOpen) {
  UsualUmask umask;
  test::TempDir dir;
  test::EnvGuard env;
  env.unset("QOR_SERVER_MAX_ROTATED_LOG_COUNT").unset("AGENT_LOG_FILE").set("XDG_CACHE_HOME", (dir / "cache").string());
  // Asked for only after the environment is set, since the path depends on it.
  const fs::path folder = log_file_path().parent_path();
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  std::ofstream(folder / "log.txt") << "an earlier line\n";
  setup_logging(log::Level::info, nullptr);
  teardown_logging();
  EXPECT_EQ(mode_of(folder), 0700u);
}

}  // namespace
}  // namespace qor::app
