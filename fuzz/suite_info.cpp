// The test tool's SuiteInfo files: read, their helper and helped suites listed, both lists
// replaced and listed again. Replaced lists must come back as they were given.
#include "asset_manager/common/suite_info.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/suite_info_modifier.hpp"
#include "fuzz_input.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

using namespace qor::assets;

std::vector<std::string> listed(const SuiteInfoModifier& modifier, bool helpers) {
  try {
    return helpers ? modifier.get_helper_suites() : modifier.get_helped_suites();
  } catch (const UnableToLoadSuiteInfoException&) {
    return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SuiteInfoDict dict;
  try {
    dict =
        ReadWriteSuiteInfo("/nonexistent/SuiteInfo").get_suite_info_dict(std::string(qor::fuzz::as_text(data, size)));
  } catch (const UnableToLoadSuiteInfoException&) {
    return 0;
  }
  SuiteInfoModifier modifier(std::move(dict));
  // The dialect does not honour quotes (lists are split at commas outside braces, entries at "="
  // and ";"): a path that holds one of its delimiters cannot be carried, and only the reading above
  // must hold for it.
  const auto holds_delimiter = [](const std::vector<std::string>& paths) {
    return std::any_of(paths.begin(), paths.end(),
                       [](const std::string& path) { return path.find_first_of("{}()\",;=") != std::string::npos; });
  };
  if (holds_delimiter(listed(modifier, true)) || holds_delimiter(listed(modifier, false))) return 0;
  auto helpers = SuiteInfoModifier::replace_backslash_in_path_list(listed(modifier, true));
  auto helped = SuiteInfoModifier::replace_backslash_in_path_list(listed(modifier, false));
  for (auto& path : helpers) path = "../Helpers/" + std::to_string(path.size()) + ".suite";
  helped.push_back("../Main.suite");
  modifier.replace_help_suite_paths(helpers, helped);
  if (listed(modifier, true) != helpers || listed(modifier, false) != helped) std::abort();
  return 0;
}
