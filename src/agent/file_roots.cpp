#include "agent/file_roots.hpp"

#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "base/real_path.hpp"
#include "base/text.hpp"

namespace qor::agent {
namespace fs = std::filesystem;
using real_path::lies_within;
using real_path::real_location;

FileRoots::FileRoots(std::string_view suite_root, std::string_view allowed_roots) {
  if (!text::trim(suite_root).empty()) {
    roots_.push_back(path_utf8::from_utf8(suite_root));
    has_suite_root_ = true;
  }
  for (const auto& entry : text::split(allowed_roots, std::string(1, LIST_SEPARATOR))) {
    const auto root = text::trim(entry);
    if (root == "*") {
      everything_ = true;
    } else if (!root.empty()) {
      roots_.push_back(path_utf8::from_utf8(root));
    }
  }
}

bool FileRoots::contains(const fs::path& resolved) const {
  if (everything_) return true;
  for (const auto& root : roots_) {
    if (lies_within(resolved, real_location(root))) return true;
  }
  return false;
}

std::optional<fs::path> FileRoots::resolve(const fs::path& path) const {
  fs::path resolved = real_location(path);
  if (!contains(resolved)) return std::nullopt;
  return resolved;
}

std::optional<fs::path> FileRoots::resolve_for_change(const fs::path& path) const {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return resolve(path);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path target = real_location(absolute.parent_path()) / name;
  if (!contains(target) || is_root(target)) return std::nullopt;
  return target;
}

bool FileRoots::is_root(const fs::path& target) const {
  if (everything_) return false;
  for (const auto& root : roots_) {
    if (target == real_location(root)) return true;
  }
  return false;
}

void FileRoots::log_refusal(std::string_view action, std::string_view path) const {
  std::vector<std::string> shown;
  for (const auto& root : roots_) shown.push_back(path_utf8::to_utf8(root));
  std::string where = "no suite root folder is set";
  if (has_suite_root_) {
    where = "it lies outside the suite root folder " + shown.front();
    if (shown.size() > 1)
      where += " and the allowed roots " + text::join(std::vector<std::string>(shown.begin() + 1, shown.end()), ", ");
  } else if (!shown.empty()) {
    where = "it lies outside the allowed roots " + text::join(shown, ", ");
  }
  log::get()->warn(
      "Refused {} of {}: {}. To let the server reach it, add its folder to the setting {} (INI key, {} or {}).", action,
      path, where, SETTING, VARIABLE, OPTION);
}

void FileRoots::log_at_start() const {
  if (everything_) {
    log::get()->warn(
        "The setting {} holds \"*\": the server's file actions and downloads may reach every file of this user",
        SETTING);
  } else if (roots_.empty()) {
    log::get()->warn("No suite root folder is set: the server's file actions and downloads are refused");
  }
}

}  // namespace qor::agent
