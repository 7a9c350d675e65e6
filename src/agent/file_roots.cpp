/*
 * Turns the configured folders into a test that every requested path has to pass by being opened.
 * The constructor reduces two setting texts to a list of folders and two flags, which the other
 * methods only read. open() is the one place where a path is judged, and open_parent() sends its
 * folder through it too. The two logging methods put the same state into words.
 */
#include "agent/file_roots.hpp"

#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "base/text.hpp"

namespace qor::agent {
namespace fs = std::filesystem;
using beneath::Outcome;
using beneath::Resolution;

namespace {

// As many absolute links as the kernel follows in one path.
constexpr int MAX_ABSOLUTE_LINKS = 40;

// The answer for a path that no root leads to. It carries the outcome open() also gets from
// beneath::open for a path that leaves its root, so a caller needs one test for both.
Resolution refused() {
  Resolution outside;
  outside.outcome = Outcome::leads_out;
  outside.error = std::make_error_code(std::errc::cross_device_link);
  return outside;
}

}  // namespace

FileRoots::FileRoots(std::string_view suite_root, std::string_view allowed_roots) {
  if (!text::trim(suite_root).empty()) {
    roots_.push_back(path_utf8::from_utf8(suite_root));
    has_suite_root_ = true;
  }
  // With ":" as separator, "/a: :*:b" keeps "/a", skips the blank entry, sets everything_ for "*"
  // and warns about the relative "b".
  for (const auto& entry : text::split(allowed_roots, std::string(1, LIST_SEPARATOR))) {
    const auto root = text::trim(entry);
    if (root == "*") {
      everything_ = true;
    } else if (!root.empty() && path_utf8::from_utf8(root).is_relative()) {
      // Relative to whatever folder the agent happens to start in: never what the tester meant.
      log::get()->warn("The setting {} lists the relative path {}: it is left out, list folders by their full path",
                       SETTING, root);
    } else if (!root.empty()) {
      roots_.push_back(path_utf8::from_utf8(root));
    }
  }
}

// A root that fails to open still takes its place as an empty handle, so a position here is also
// the root's position in roots_.
std::vector<beneath::Handle> FileRoots::open_roots(bool make_missing) const {
  std::vector<beneath::Handle> opened;
  for (const auto& root : roots_) {
    try {
      // A root the tester named but has not made yet is made for the first thing put in it.
      std::error_code ignored;
      if (make_missing) fs::create_directories(root, ignored);
      opened.push_back(beneath::open_folder(root));
    } catch (const std::system_error&) {
      opened.emplace_back();  // not there (yet): nothing lies in it
    }
  }
  return opened;
}

Resolution FileRoots::open(const fs::path& path, beneath::Target target, bool make_folders) const {
  if (everything_) {
    std::error_code ignored;  // a folder that cannot be made fails to open just below
    if (make_folders) fs::create_directories(path, ignored);
    return beneath::open_anywhere(path, target);
  }
  // Opened once, before the loop: every link followed below is judged against the same handles.
  const auto roots = open_roots(make_folders);
  fs::path judged = path;
  // Round 0 judges the path itself and the other 40 one absolute link each, so a 41st link ends in
  // the error after the loop.
  for (int links = 0; links <= MAX_ABSOLUTE_LINKS; ++links) {
    const auto anchor = beneath::anchor(judged, roots);
    if (!anchor) return refused();
    Resolution resolution = beneath::open(roots[anchor->folder], anchor->rest, target, make_folders);
    // Only an escape through an absolute link gets another round; success, other failures and
    // other escapes are final.
    if (resolution.outcome != Outcome::leads_out || !resolution.absolute_link) return resolution;
    judged = std::move(*resolution.absolute_link);
  }
  Resolution too_many;
  too_many.error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return too_many;
}

FileRoots::Parent FileRoots::open_parent(const fs::path& path, bool make_folders) const {
  const fs::path name = path.filename();
  // "out/" has an empty filename() and "a/.." has "..".
  if (name.empty() || name == "." || name == "..") return {open(path, beneath::Target::folder), fs::path()};
  const fs::path folder = path.parent_path();
  // A bare "log.txt" has an empty parent_path(), so "." stands in for it.
  return {open(folder.empty() ? fs::path(".") : folder, beneath::Target::folder, make_folders), name};
}

void FileRoots::log_refusal(std::string_view action, std::string_view path) const {
  std::vector<std::string> shown;
  for (const auto& root : roots_) shown.push_back(path_utf8::to_utf8(root));
  std::string where = "no suite root folder is set";
  // The first entry of roots_ is the suite root only when this flag is set; otherwise all of them
  // are allowed roots.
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
  // Tested first because "*" alone leaves roots_ empty, which would otherwise be logged as
  // everything refused.
  if (everything_) {
    log::get()->warn(
        "The setting {} holds \"*\": the server's file actions and downloads may reach every file of this user",
        SETTING);
  } else if (roots_.empty()) {
    log::get()->warn("No suite root folder is set: the server's file actions and downloads are refused");
  }
}

}  // namespace qor::agent
