#pragma once
// The byte form of the persistent settings file: a map of texts to texts in Python's pickle
// format, version 4. The reader accepts what earlier writers produced (versions 2 to 5,
// references to remembered texts, long texts, several frames, single-item inserts) and
// nothing else.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::config {

// The bytes are not a settings file this program can read.
class PersistentSettingsFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stored entries whose values are texts.
using StoredSettings = std::map<std::string, std::string, std::less<>>;

// The file's bytes for entries, in their order.
std::string encode_settings_map(const std::vector<std::pair<std::string, std::string>>& entries);

// The stored map, or nullopt when the file holds a valid object that is not a map. Entries
// whose values are not texts are left out. Throws PersistentSettingsFormatError.
std::optional<StoredSettings> decode_settings_map(std::string_view bytes);

}  // namespace qor::config
