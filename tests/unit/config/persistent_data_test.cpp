/*
 * Checks how the window's settings are loaded, normalised and saved as a Python pickle of texts.
 * Loading starts from the defaults and lays the stored non-empty texts over them; saving first
 * runs the same normalisation as checkPersistentdata() on the caller's object, then writes the
 * file with the token blanked. Python itself writes and reads the files in several tests, so the
 * format is checked against a second implementation. The defaults depend on LOGNAME, which is why
 * the fixture must exist before they are requested.
 */
#include "config/persistent_data.hpp"
#include "config/persistent_settings_codec.hpp"

#include "support/child_process.hpp"
#include "support/env_guard.hpp"
#include "support/python_pickle.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace qor::config {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::python_read;
using test::python_write;

// Gives each test its own folder and settings path. The order of the members matters: file is
// built from dir, so dir has to be declared before it.
struct Fixture {
  test::TempDir dir;
  test::EnvGuard env;
  fs::path file = dir / ".tavelornAIagent.ini";
  std::ostringstream out;
  // The default connectionName is the login name; fixing it here makes the comparisons with
  // persistentDataDefaults() independent of the account that runs the tests.
  Fixture() { env.set("LOGNAME", "tester"); }
  PersistentData load() { return loadPersistentData(file, out); }
};

TEST(PersistentData, DefaultsForTheFourteenKeysInOrder) {
  Fixture f;
  const PersistentData defaults = persistentDataDefaults();
  const PersistentData::Entries expected = {{"connectionName", "tester"},
                                            {"driveExec", "/usr/local/bin/runscript"},
                                            {"port", "5400"},
                                            {"debug", ""},
                                            {"ssl", "1"},
                                            {"serverName", "localhost"},
                                            {"designMode", "1"},
                                            {"suiteRootFolder", ""},
                                            {"token", ""},
                                            {"host_url", ""},
                                            {"spaceId", "910ba100-0000-4000-a000-000000000000"},
                                            {"spaceName", "Shared space"},
                                            {"lastUsedSpaceForEnvDict", "{}"},
                                            {"spaceIdToSuiteRootFolder", "{}"}};
  EXPECT_EQ(defaults.entries(), expected);
  // at() does not add keys: an unknown name throws, so a misspelt key shows up at once instead of
  // becoming a new entry.
  EXPECT_THROW(defaults.at("unknown"), std::out_of_range);
  f.env.set("HOME", "/home/tester");
  EXPECT_EQ(persistent_data_file(), "/home/tester/.tavelornAIagent.ini");
}

TEST(PersistentData, LoadAnnouncesThePathAndUsesDefaultsForAMissingFile) {
  Fixture f;
  EXPECT_EQ(f.load(), persistentDataDefaults());
  EXPECT_EQ(f.out.str(), "Loading " + f.file.string() + "\n");
}

// The empty port in the file gives way to "5400", and "unknown" is dropped, so the result keeps
// its 14 entries. The value of spaceIdToSuiteRootFolder is itself JSON, but it is stored and
// returned as plain text.
TEST(PersistentData, StoredTextsReplaceDefaultsExceptEmptyOnesAndUnknownKeysAreDropped) {
  Fixture f;
  for (int protocol : {2, 4, 5}) {
    python_write(f.file,
                 {{"port", ""},
                  {"serverName", "qor.example.com"},
                  {"unknown", "x"},
                  {"debug", "1"},
                  {"spaceIdToSuiteRootFolder", "{\"s\": \"/suites\"}"}},
                 protocol);
    const PersistentData data = f.load();
    EXPECT_EQ(data.at("port"), "5400");
    EXPECT_EQ(data.at("serverName"), "qor.example.com");
    EXPECT_EQ(data.at("debug"), "1");
    EXPECT_EQ(data.at("spaceIdToSuiteRootFolder"), "{\"s\": \"/suites\"}");
    EXPECT_EQ(data.entries().size(), 14u);
  }
}

// Three kinds of bad content are told apart: bytes that are no pickle delete the file, a valid
// pickle of another type leaves it, and a folder at that path is left as well. All three load as
// the defaults.
TEST(PersistentData, AnUnreadableFileIsDeletedAndDefaultsAreUsed) {
  Fixture f;
  f.dir.write(".tavelornAIagent.ini", "[DEFAULT]\nnot = a pickle\n");
  EXPECT_EQ(f.load(), persistentDataDefaults());
  EXPECT_FALSE(fs::exists(f.file));

  // A valid object that is not a map is no error: defaults, and the file stays.
  python_write(f.file, "a text");
  EXPECT_EQ(f.load(), persistentDataDefaults());
  EXPECT_TRUE(fs::exists(f.file));

  // The text pickle from the step before still occupies the path, and a folder cannot be created
  // over a file.
  fs::remove(f.file);
  fs::create_directory(f.file);  // not even a file: defaults, and the folder is left alone
  EXPECT_EQ(f.load(), persistentDataDefaults());
  EXPECT_TRUE(fs::is_directory(f.file));
}

TEST(PersistentData, CheckReducesTheServerNameToItsHostAndTrimsTheConnectionName) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://host:443/path", "host:443"},
      {"http://host", "host"},
      {"host:8080", "host:8080"},
      {"host/with/path", "host"},
      {"https://host/a\nb", "host"},
      {"", ""},
  };
  for (const auto& [given, expected] : cases) {
    PersistentData data = persistentDataDefaults();
    data.at("serverName") = given;
    // The last two bytes are one no-break space in UTF-8, so trimming must recognise the pair and
    // not only ASCII blanks. The space inside "my env" has to survive.
    data.at("connectionName") = " \t my env \xC2\xA0";
    checkPersistentdata(data);
    EXPECT_EQ(data.at("serverName"), expected) << given;
    EXPECT_EQ(data.at("connectionName"), "my env");
  }
}

TEST(PersistentData, SaveWritesEveryKeyInOrderWithAnEmptyTokenAndLoadsBack) {
  Fixture f;
  PersistentData data = persistentDataDefaults();
  data.at("serverName") = "https://qor.example.com:8443/ui";
  data.at("connectionName") = "  lab env  ";
  data.at("token") = "eyJhbGciOi.secret.token";
  data.at("suiteRootFolder") = "/home/tester/suites \xE6\x97\xA5\xE6\x9C\xAC";
  // At 400 bytes this text is too long for the pickle form with a one-byte length, so the longer
  // form is used on the way out and back.
  data.at("lastUsedSpaceForEnvDict") = std::string(400, 'j');
  savePersistentData(data, f.file);
  EXPECT_EQ(data.at("serverName"), "qor.example.com:8443");  // the window shows the checked values
  EXPECT_EQ(data.at("token"), "eyJhbGciOi.secret.token");    // kept in memory only

  ordered_json expected = ordered_json::array();
  // Built from data after the save, so it expects the normalised server and connection names; only
  // the token differs between memory and file.
  for (const auto& [key, value] : data.entries()) expected.push_back({key, key == "token" ? "" : value});
  EXPECT_EQ(python_read(f.file), expected);
  // Searches the raw bytes as well, since a token left anywhere outside the decoded entries would
  // not show up in python_read().
  EXPECT_EQ(test::read_file(f.file).find("secret"), std::string::npos);

  PersistentData loaded = f.load();
  EXPECT_EQ(loaded.at("connectionName"), "lab env");
  EXPECT_EQ(loaded.at("token"), "");
  EXPECT_EQ(loaded.at("suiteRootFolder"), data.at("suiteRootFolder"));
  EXPECT_EQ(fs::directory_iterator(f.dir.path())->path(), f.file);  // no temporary file left behind
}

// Saving does not create the missing folder. The parent must stay empty too, so a failed save may
// leave no temporary file there.
TEST(PersistentData, SaveIntoAMissingFolderFailsAndKeepsNothingHalfWritten) {
  Fixture f;
  PersistentData data = persistentDataDefaults();
  EXPECT_THROW(savePersistentData(data, f.dir / "missing" / "settings"), PersistentSettingsError);
  EXPECT_TRUE(fs::is_empty(f.dir.path()));
}

}  // namespace
}  // namespace qor::config
