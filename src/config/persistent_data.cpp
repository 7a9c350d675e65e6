/*
 * Loads, tidies and saves a fixed set of text settings as one map in a file. Reading starts from
 * the defaults and lays the non-empty stored texts over them. Saving tidies the caller's data,
 * blanks the token in a copy and replaces the whole file. The plain read leaves the file
 * untouched, while the window's load removes a file it cannot read.
 */
#include "config/persistent_data.hpp"

#include "config/persistent_settings_codec.hpp"

#include "base/platform.hpp"
#include "base/private_files.hpp"
#include "base/regex.hpp"
#include "base/unicode_text.hpp"
#include "config/constants.hpp"


#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qor::config {
namespace {

// Far beyond any real settings file; a bigger file is not one of ours.
constexpr std::uintmax_t MAX_FILE_SIZE = 16u << 20;

std::string read_whole_file(const std::filesystem::path& file) {
  // Checked before reading, so an oversized file is not pulled into memory.
  if (std::filesystem::file_size(file) > MAX_FILE_SIZE) throw PersistentSettingsError("settings file too large");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw PersistentSettingsError("cannot open " + file.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw PersistentSettingsError("cannot read " + file.string());
  return bytes;
}

}  // namespace

PersistentData::PersistentData() {
  for (const auto key : PERSISTENT_DATA_KEYS) entries_.emplace_back(std::string(key), std::string());
}

const std::string& PersistentData::at(std::string_view key) const {
  for (const auto& [name, value] : entries_) {
    if (name == key) return value;
  }
  throw std::out_of_range("not a persistent setting: " + std::string(key));
}

std::string& PersistentData::at(std::string_view key) {
  // Reuses the const lookup; casting the const away is allowed because this object is not const
  // here.
  return const_cast<std::string&>(static_cast<const PersistentData&>(*this).at(key));
}

std::string current_login_name() {
  // A variable that is set but empty is passed over, and the account name is used only when none
  // of them gives a text.
  for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return platform::account_login_name();
}

// Keys not assigned here, such as "debug" and "token", keep the empty text from the constructor.
PersistentData persistentDataDefaults() {
  PersistentData data;
  data.at("connectionName") = current_login_name();
  data.at("driveExec") = std::string(config::DEFAULT_TAVDRIVE_EXECUTABLE);
  data.at("port") = std::to_string(config::DEFAULT_TAVDRIVE_PORT);
  data.at("ssl") = "1";
  data.at("serverName") = std::string(config::DEFAULT_SERVER);
  data.at("designMode") = "1";
  data.at("spaceId") = std::string(config::GLOBAL_SPACE_ID);
  data.at("spaceName") = std::string(config::GLOBAL_SPACE_NAME);
  data.at("lastUsedSpaceForEnvDict") = "{}";
  data.at("spaceIdToSuiteRootFolder") = "{}";
  return data;
}

std::filesystem::path persistent_data_file() {
  return config::home_folder() / ".tavelornAIagent.ini";
}

std::optional<PersistentData> read_persistent_data(const std::filesystem::path& file) {
  PersistentData data = persistentDataDefaults();
  std::error_code error;
  // If the check itself fails, exists returns false, so the caller gets the defaults rather than
  // nullopt.
  if (!std::filesystem::exists(file, error)) return data;
  std::optional<StoredSettings> stored;
  try {
    stored = decode_settings_map(read_whole_file(file));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The file was well formed but its top item is no map; this gives the defaults, and
  // loadPersistentData then keeps the file.
  if (!stored) return data;
  // Going through the known keys, not the stored ones, ignores foreign entries and keeps at() from
  // throwing.
  for (const auto key : PERSISTENT_DATA_KEYS) {
    const auto found = stored->find(key);
    if (found != stored->end() && !found->second.empty()) data.at(key) = found->second;
  }
  return data;
}

PersistentData loadPersistentData(const std::filesystem::path& file, std::ostream& out) {
  out << "Loading " << file.string() << std::endl;
  if (auto data = read_persistent_data(file)) return std::move(*data);
  // Unreadable: start again from the defaults. A folder in the file's place is left alone.
  std::error_code error;
  // remove would also delete an empty folder, hence the test. A failed removal is ignored, since
  // the defaults are returned either way.
  if (!std::filesystem::is_directory(file, error)) std::filesystem::remove(file, error);
  return persistentDataDefaults();
}

void checkPersistentdata(PersistentData& data) {
  static const Regex server_pattern("(?:https?://)?([^/\\r\\n]+)(?:/.*)?");
  std::string& server = data.at("serverName");
  if (const auto match = server_pattern.match(server); match && !match->group(1).empty()) {
    server = std::string(match->group(1));
  }
  std::string& name = data.at("connectionName");
  name = std::string(text::unicode_strip(name));
}

void savePersistentData(PersistentData& data, const std::filesystem::path& file) {
  checkPersistentdata(data);
  // The token is blanked in a copy, so the running program keeps it; the tidying above does change
  // the caller's data.
  PersistentData::Entries entries = data.entries();
  for (auto& [key, value] : entries) {
    if (key == "token") value.clear();  // an access token is never stored
  }
  const std::string bytes = encode_settings_map(entries);

  // Written beside the file and moved over it, so that a failed write leaves the old file. It is
  // owner-only before anything is written (the file names servers and environments).
  try {
    private_files::replace_file(file, bytes);
  } catch (const std::filesystem::filesystem_error& error) {
    throw PersistentSettingsError("Cannot write the settings file " + file.string() + ": " + error.code().message());
  }
}

}  // namespace qor::config
