// ".vamignore" files and the glob dialect: the text before a "----" line is the file, each line
// after it a path below the asset folder to match ("/" at the end: a folder). Rules that were read
// write a file that reads back to the same rules.
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/glob_pattern.hpp"
#include "asset_manager/common/ignore_rules.hpp"
#include "base/text.hpp"
#include "fuzz_input.hpp"

#include <cstdlib>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor::assets;
  const auto parts = qor::fuzz::split_parts(qor::fuzz::as_text(data, size));
  IgnoreRules rules;
  try {
    rules = IgnoreRules::read_vam_ignore_text(parts.front());
  } catch (const AssetManagerException&) {
    return 0;
  }
  std::ostringstream written;
  rules.write_vam_ignore(written);
  if (!(IgnoreRules::read_vam_ignore_text(written.str()) == rules)) std::abort();

  std::vector<GlobPattern> blind;
  for (const auto& pattern : rules.patterns()) blind.emplace_back(pattern, false);
  for (std::size_t part = 1; part < parts.size(); ++part) {
    for (const auto& line : qor::text::split(parts[part], "\n")) {
      const bool folder = line.ends_with('/');
      std::vector<std::string> segments;
      for (auto& segment : qor::text::split(folder ? line.substr(0, line.size() - 1) : line, "/"))
        if (!segment.empty()) segments.push_back(std::move(segment));
      (void)rules.matches(segments, folder);
      for (const auto& pattern : blind) (void)pattern.matches(line, folder);
    }
  }
  return 0;
}
