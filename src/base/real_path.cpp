/*
 * Resolves paths and compares them part by part, so that "/a/bc" does not count as inside "/a/b".
 */
#include "base/real_path.hpp"

namespace qor::real_path {
namespace fs = std::filesystem;

fs::path real_location(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  // A trailing separator leaves an empty last name; "/a/" becomes "/a", while the bare root stays.
  if (resolved.has_relative_path() && resolved.filename().empty()) resolved = resolved.parent_path();
  return resolved;
}

bool lies_within(const fs::path& path, const fs::path& root) {
  auto part = path.begin();
  for (const auto& root_part : root) {
    if (part == path.end() || *part != root_part) return false;
    ++part;
  }
  return true;
}

}  // namespace qor::real_path
