/*
 * Cleans up a folder text and judges it as a suite root. The run folder check looks at the last
 * part of the cleaned path, so "x/.run/" is recognised too.
 */
#include "suites/suite_root_folder.hpp"

#include "base/path_utf8.hpp"
#include "config/constants.hpp"

#include <filesystem>
#include <system_error>

namespace qor::suites {

std::string normalised_folder(const std::string& folder) {
  if (folder.empty()) return ".";
  std::filesystem::path path = path_utf8::from_utf8(folder).lexically_normal();
  // "a/b/" becomes "a/b"; a bare root such as "/" has no relative part and stays whole.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  if (path.empty()) path = ".";
  return path_utf8::to_utf8(path.make_preferred());
}

bool is_run_folder(const std::string& folder) {
  return path_utf8::from_utf8(normalised_folder(folder)).filename() == path_utf8::from_utf8(config::VAM_RUN_FOLDER);
}

bool valid_suite_root_folder(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  return std::filesystem::is_directory(path_utf8::from_utf8(folder), error) && !is_run_folder(folder);
}

}  // namespace qor::suites
