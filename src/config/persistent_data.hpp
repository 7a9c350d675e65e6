#pragma once
// persistentData: the window's settings that outlive the program (connection name, drive
// settings, server, space, suite root folders), kept in ".tavelornAIagent.ini" in the home
// folder. The window wraps each value in an observable one; here they are plain texts.

#include <array>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::config {

// The keys, in their fixed order.
inline constexpr std::array<std::string_view, 14> PERSISTENT_DATA_KEYS = {"connectionName",
                                                                          "driveExec",
                                                                          "port",
                                                                          "debug",
                                                                          "ssl",
                                                                          "serverName",
                                                                          "designMode",
                                                                          "suiteRootFolder",
                                                                          "token",
                                                                          "host_url",
                                                                          "spaceId",
                                                                          "spaceName",
                                                                          "lastUsedSpaceForEnvDict",
                                                                          "spaceIdToSuiteRootFolder"};

// The 14 keys in order, each with its text.
class PersistentData {
 public:
  using Entries = std::vector<std::pair<std::string, std::string>>;

  PersistentData();  // every key with an empty text
  const Entries& entries() const { return entries_; }
  // The text of a key; throws std::out_of_range for a key that is not one of the 14.
  const std::string& at(std::string_view key) const;
  std::string& at(std::string_view key);
  bool operator==(const PersistentData&) const = default;

 private:
  Entries entries_;
};

class PersistentSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user's login name, as the operating system tells it.
std::string current_login_name();

PersistentData persistentDataDefaults();

// ".tavelornAIagent.ini" in the home folder.
std::filesystem::path persistent_data_file();

// Each key's stored text, or its default when the stored text is empty or missing (all defaults
// when the file does not exist), read without changing the file; nullopt when the file cannot be
// read. Programs other than the window read the window's settings this way.
std::optional<PersistentData> read_persistent_data(const std::filesystem::path& file = persistent_data_file());

// Prints "Loading <path>" on out, reads the file when it exists, and returns each key's stored
// text, or its default when the stored text is empty or missing. A file that cannot be read
// is deleted and the defaults are used.
PersistentData loadPersistentData(const std::filesystem::path& file = persistent_data_file(),
                                  std::ostream& out = std::cout);

// Reduces the server name to its host part (with port) and trims the connection name.
void checkPersistentdata(PersistentData& data);

// checkPersistentdata(data), then writes every key, replacing the file; "token" is always
// written empty. Throws PersistentSettingsError when the file cannot be written.
void savePersistentData(PersistentData& data, const std::filesystem::path& file = persistent_data_file());

}  // namespace qor::config
