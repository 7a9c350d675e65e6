/*
 * Ignore patterns are read from text, compiled, and applied in one recursive walk that serves both
 * questions: which files are ignored and which are noticed. The walk remembers for each open
 * folder whether it is ignored and passes that down, because a pattern by itself matches only the
 * item it names. Links that lead out of the folder appear in neither answer.
 */
#include "asset_manager/common/ignore_rules.hpp"

#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/tree_scan.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "base/real_path.hpp"
#include "base/text.hpp"

#include <fmt/format.h>

#include <istream>
#include <iterator>
#include <ostream>

namespace qor::assets {
namespace {

constexpr std::string_view VAM_DIR_PATTERN = ".vam/";

// Whether a file is a link whose target lies outside the folder: such a file is not part of the
// working copy (it would carry a file from elsewhere into an upload), as a link to a folder is not.
bool leads_outside(const std::filesystem::directory_entry& file, const std::filesystem::path& real_folder) {
  std::error_code error;
  if (!file.is_symlink(error)) return false;
  // Both sides are compared as resolved locations, which is why walk resolves the root folder
  // before it starts.
  const auto target = real_path::real_location(file.path());
  if (real_path::lies_within(target, real_folder)) return false;
  log::get(SERVICE_NAME)
      ->warn("Left out of {}: {} is a link to {}, outside that folder", path_utf8::to_utf8(real_folder),
             path_utf8::to_utf8(file.path()), path_utf8::to_utf8(target));
  return true;
}

}  // namespace

IgnoreRules::IgnoreRules(const std::vector<std::string>& patterns, bool case_sensitive)
    : patterns_(patterns.begin(), patterns.end()) {
  // Added before compiling, so the metadata folder is ignored even when the caller gives no
  // patterns. A pattern that GlobPattern rejects makes the whole construction throw.
  patterns_.emplace(VAM_DIR_PATTERN);
  compiled_.reserve(patterns_.size());
  for (const auto& pattern : patterns_) compiled_.emplace_back(pattern, case_sensitive);
}

IgnoreRules IgnoreRules::read_vam_ignore(std::istream& file) {
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) throw AssetManagerException("Unable to read the ignore rules");
  return read_vam_ignore_text(text);
}

IgnoreRules IgnoreRules::read_vam_ignore_text(std::string_view text) {
  // Left in place, the mark would become part of the first line and hide a leading "#".
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  std::vector<std::string> patterns;
  const auto take_line = [&](std::string_view line) {
    // Tested before trimming, so only a "#" in the first column starts a comment; " #a" yields the
    // pattern "#a". write_vam_ignore relies on this.
    if (line.starts_with('#')) return;
    const auto pattern = text::trim(line);
    if (!pattern.empty()) patterns.emplace_back(pattern);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    take_line(text.substr(start, i - start));
    // Steps over the second half of a CR LF pair, so that it counts as one line end. In "a\r\nb"
    // the first line is "a" and start moves to 3.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // The last line may have no line end. If the text ends with one, start equals the size and the
  // empty rest is dropped.
  take_line(text.substr(start));
  return IgnoreRules(patterns);
}

void IgnoreRules::write_vam_ignore(std::ostream& file) const {
  bool first = true;
  for (const auto& pattern : patterns_) {
    if (!first) file << '\n';
    first = false;
    // An indented "#" begins a pattern, where one at the start of the line begins a comment.
    if (pattern.starts_with('#')) file << ' ';
    file << pattern;
  }
}

// One matching pattern is enough; none can bring an item back, so their order does not matter.
bool IgnoreRules::matches(std::span<const std::string> segments, bool is_folder) const {
  for (const auto& pattern : compiled_) {
    if (pattern.matches(segments, is_folder)) return true;
  }
  return false;
}

void IgnoreRules::walk(const std::filesystem::path& dirpath, Walk which, const FileVisitor& on_file) const {
  // Segments of the current item, and per depth whether the folder at that depth is ignored
  // (by a pattern of its own or of a folder above it).
  std::vector<std::string> segments;
  std::vector<bool> folder_ignored;
  // A pattern such as "**" matches the root itself. Nothing is noticed then, and the other walk
  // reports all files it accepts.
  const bool root_ignored = matches({}, true);
  if (root_ignored && which == Walk::NOTICED) return;
  const auto real_folder = real_path::real_location(dirpath);

  for (std::filesystem::recursive_directory_iterator it(dirpath); it != std::filesystem::recursive_directory_iterator();
       advance_walk(it)) {
    const auto depth = static_cast<std::size_t>(it.depth());
    // Cuts both lists back to the parent's level. After a/b/c.txt, the item a/d has depth 1, so
    // segments shrinks to "a" before "d" is added. Only folders add to folder_ignored, so its
    // entry at depth - 1 belongs to the parent.
    segments.resize(depth);
    folder_ignored.resize(depth);
    segments.push_back(path_utf8::to_utf8(it->path().filename()));
    const bool parent_ignored = depth == 0 ? root_ignored : folder_ignored[depth - 1];

    if (is_real_folder(*it)) {
      const bool ignored = parent_ignored || matches(segments, true);
      folder_ignored.push_back(ignored);
      // Nothing below an ignored folder can be noticed, so it is not entered. The IGNORED walk
      // must still enter it to report the files inside.
      if (ignored && which == Walk::NOTICED) it.disable_recursion_pending();
      continue;
    }
    if (!is_regular_file_or_link(*it) || leads_outside(*it, real_folder)) continue;
    const bool ignored = parent_ignored || matches(segments, false);
    // True when the file is on the side asked for: ignored files for IGNORED, the others for
    // NOTICED.
    if (ignored == (which == Walk::IGNORED)) {
      on_file(*it, text::replace_all(text::join(segments, "/"), "\\", "/"));
    }
  }
}

void IgnoreRules::for_each_noticed_file(const std::filesystem::path& dirpath, const FileVisitor& on_file) const {
  walk(dirpath, Walk::NOTICED, on_file);
}

std::set<std::filesystem::path> IgnoreRules::get_ignored_files(const std::filesystem::path& dirpath) const {
  std::set<std::filesystem::path> files;
  // The stored paths begin with dirpath as the caller gave it; the relative text passed to the
  // visitor is not used.
  walk(dirpath, Walk::IGNORED, [&](const auto& entry, const std::string&) { files.insert(entry.path()); });
  return files;
}

std::set<std::filesystem::path> IgnoreRules::get_noticed_files(const std::filesystem::path& dirpath) const {
  std::set<std::filesystem::path> files;
  walk(dirpath, Walk::NOTICED, [&](const auto& entry, const std::string&) { files.insert(entry.path()); });
  return files;
}

std::string to_string(const IgnoreRules& rules) {
  const auto count = rules.patterns().size();
  return fmt::format("IgnoreRules<{} pattern{}>", count, count == 1 ? "" : "s");
}

IgnoreRules tvf_suite_ignore_rules() {
  // Patterns are anchored, so "Results/" covers only the top-level folder. The last one reaches
  // one level down, as in login.suite/Results, but not a/Results.
  return IgnoreRules({"Results/", ".DS_Store", ".timestamp", "*.suite/Results/"});
}

}  // namespace qor::assets
