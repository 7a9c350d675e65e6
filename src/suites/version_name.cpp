/*
 * Checks a proposed version name and returns the first broken rule only, in the order empty,
 * duplicate, length, forbidden character. A new name of 60 characters with a "/" is therefore
 * reported as too long.
 */
#include "suites/version_name.hpp"

#include "base/text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qor::suites {

std::optional<std::string> version_name_problem(std::string_view name, const std::vector<std::string>& existing) {
  if (name.empty()) return "Please enter a version name";
  if (std::find(existing.begin(), existing.end(), name) != existing.end())
    return fmt::format("Version {} already exists", name);
  // Characters as the tester sees them: one outside the basic plane counts once.
  if (text::utf8_length(name) > MAX_VERSION_NAME_LENGTH)
    return fmt::format("Version names have at most {} characters", MAX_VERSION_NAME_LENGTH);
  // Each character of VERSION_NAME_FORBIDDEN is forbidden by itself.
  if (name.find_first_of(VERSION_NAME_FORBIDDEN) != std::string_view::npos)
    return fmt::format("Version names cannot contain \"{}\"", VERSION_NAME_FORBIDDEN);
  return std::nullopt;
}

}  // namespace qor::suites
