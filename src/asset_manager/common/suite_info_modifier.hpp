#pragma once
// The helper and helped suites named in a parsed "SuiteInfo" file, and their rewriting.

#include "asset_manager/common/suite_info.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace qor::assets {

class SuiteInfoModifier {
 public:
  explicit SuiteInfoModifier(SuiteInfoDict suite_info_dict) : suite_info_dict_(std::move(suite_info_dict)) {}

  // The paths of the entries of "helperSuitesInfo" / "helpedSuitesInfo" that are not disabled
  // (disabled = 1), in file order, without their quotes. Throws UnableToLoadSuiteInfoException
  // "Unable to read helper suites from SuiteInfo" ("... helped ...") when the key is missing or
  // the list or one of its entries is malformed.
  std::vector<std::string> get_helper_suites() const;
  std::vector<std::string> get_helped_suites() const;

  // The paths with every backslash replaced by "/".
  static std::vector<std::string> replace_backslash_in_path_list(const std::vector<std::string>& path_list);

  // Replaces both lists. When a new list has one path per enabled entry of the current list, the
  // enabled entries take the new paths in order and keep their other keys, and disabled entries
  // stay as they were; otherwise the list becomes ({filePath = "P"; }, {filePath = "Q"; }), or
  // () when empty. A key that was missing is added at the end.
  void replace_help_suite_paths(const std::vector<std::string>& new_helper_suite_paths,
                                const std::vector<std::string>& new_helped_suite_paths);

  // Converts backslashes in both lists, replaces them and writes the map to new_path.
  void update_help_suite_paths(const std::filesystem::path& new_path,
                               const std::vector<std::string>& new_helper_suite_paths,
                               const std::vector<std::string>& new_helped_suite_paths);
  // The file's text with the paths replaced as update_help_suite_paths replaces them.
  std::string updated_text(const std::vector<std::string>& new_helper_suite_paths,
                           const std::vector<std::string>& new_helped_suite_paths);

  const SuiteInfoDict& suite_info_dict() const { return suite_info_dict_; }

 private:
  SuiteInfoDict suite_info_dict_;
};

// The names (last path components) of the helper suites declared in suite_dir/"SuiteInfo"; an
// empty list when the file is missing, unreadable or broken (logged at debug level).
std::vector<std::string> get_helper_suite_names(const std::filesystem::path& suite_dir);

}  // namespace qor::assets
