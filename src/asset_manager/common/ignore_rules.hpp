#pragma once
// The ignore rules of a working copy: glob patterns of files and folders that are neither
// uploaded nor compared, read from and written to the ".vamignore" file.

#include "asset_manager/common/glob_pattern.hpp"

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets {

class IgnoreRules {
 public:
  // The given patterns plus ".vam/", which every rule set holds. Throws AssetManagerException for
  // a pattern that cannot be applied (empty, absolute, or leading out through "..").
  explicit IgnoreRules(const std::vector<std::string>& patterns = {}, bool case_sensitive = FILE_NAMES_CASE_SENSITIVE);
  IgnoreRules(std::initializer_list<std::string> patterns) : IgnoreRules(std::vector<std::string>(patterns)) {}

  // The patterns, ".vam/" included, in character-code order.
  const std::set<std::string>& patterns() const { return patterns_; }

  // Reads ".vamignore" text: lines split at LF, CR LF or CR; a line starting with "#" is a
  // comment; blank lines are skipped; other lines are patterns with surrounding white space
  // removed. A leading byte-order mark is skipped.
  static IgnoreRules read_vam_ignore(std::istream& file);
  static IgnoreRules read_vam_ignore_text(std::string_view text);

  // Writes every pattern in character-code order joined by line feeds, without a line break after
  // the last. A text-mode file stream turns the line feeds into the platform's line breaks.
  void write_vam_ignore(std::ostream& file) const;

  // Regular files (or links to them) below dirpath that the rules exclude / do not exclude, as
  // dirpath joined with their relative paths. Links to folders are not followed, and a link to
  // a file outside dirpath is left out with a warning. A folder that
  // cannot be listed throws std::filesystem::filesystem_error (an ignored folder is not listed
  // when collecting the noticed files).
  std::set<std::filesystem::path> get_ignored_files(const std::filesystem::path& dirpath) const;
  std::set<std::filesystem::path> get_noticed_files(const std::filesystem::path& dirpath) const;

  // Calls on_file for every file that the rules do not exclude, in walk order (depth-first, in
  // the order the file system lists them), with its directory entry and its local path. Ignored
  // folders are not descended.
  using FileVisitor = std::function<void(const std::filesystem::directory_entry&, const std::string& local_path)>;
  void for_each_noticed_file(const std::filesystem::path& dirpath, const FileVisitor& on_file) const;

  // Whether a pattern matches the item itself (not counting its folders); segments below the
  // asset folder, none for the folder itself.
  bool matches(std::span<const std::string> segments, bool is_folder) const;

  bool operator==(const IgnoreRules& other) const { return patterns_ == other.patterns_; }

 private:
  enum class Walk { NOTICED, IGNORED };
  void walk(const std::filesystem::path& dirpath, Walk which, const FileVisitor& on_file) const;

  std::set<std::string> patterns_;
  std::vector<GlobPattern> compiled_;
};

// "IgnoreRules<{n} pattern{s}>".
std::string to_string(const IgnoreRules& rules);

// The default rules of a test-tool suite: "Results/", ".DS_Store", ".timestamp",
// "*.suite/Results/" and ".vam/".
IgnoreRules tvf_suite_ignore_rules();

}  // namespace qor::assets
