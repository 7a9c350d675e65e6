#pragma once
// The test tool's "SuiteInfo" file: one dictionary in the property-list text style,
// { key = value; ... }, whose values are kept as raw text.

#include <nlohmann/ordered_map.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets {

// Key text to raw value text, in the order the keys first appear.
using SuiteInfoDict = nlohmann::ordered_map<std::string, std::string>;

class ReadWriteSuiteInfo {
 public:
  explicit ReadWriteSuiteInfo(std::filesystem::path suite_info_path) : suite_info_path_(std::move(suite_info_path)) {}

  // Parses `raw` when given and not empty, otherwise the file (UTF-8, a byte-order mark skipped).
  // Throws UnableToLoadSuiteInfoException: "The TVF suite information file: {} does not exist",
  // or "Unable to parse the TVF suite information: {}" (text not "{...}", no entries, a malformed
  // entry, a file that cannot be read or is not UTF-8), with the path.
  SuiteInfoDict get_suite_info_dict(const std::optional<std::string>& raw = std::nullopt) const;

  // Writes a byte-order mark and "{key = value; key = value; }" in place of the file's content.
  // Throws std::filesystem::filesystem_error when the file cannot be written.
  static void write_to_file(const SuiteInfoDict& suite_info_dict, const std::filesystem::path& output_path);
  // What write_to_file writes.
  static std::string text_of(const SuiteInfoDict& suite_info_dict);

  const std::filesystem::path& path() const { return suite_info_path_; }

 private:
  std::filesystem::path suite_info_path_;
};

// Splits the inside of a dictionary (the text between its outer braces) into entry texts, each
// ended by a ";" outside braces and recognised quotes. Throws UnableToLoadSuiteInfoException
// "An error was encountered while reading the SuiteInfo file" when braces close more than open.
std::vector<std::string> get_key_value_pairs(std::string_view dict_string);

// The inside of a dictionary as a map: key before the first "=", value after it, both trimmed; a
// repeated key keeps its first place and takes the later value. An entry without "=" throws
// UnableToLoadSuiteInfoException "An error was encountered while reading the SuiteInfo file".
SuiteInfoDict parse_dict(std::string_view dict_field);

}  // namespace qor::assets
