#pragma once
// One ignore pattern: a glob relative to the asset folder with "/" between segments.
//
// Within a segment "*" matches any run of characters, "?" one character and "[...]" one character
// of the set or range ("[!...]" one outside it); names beginning with "." are matched like any
// other. A segment that is exactly "**" matches zero or more folder levels. The pattern is anchored
// at the asset folder, and one ending in "/" matches folders only.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets {

// File names differ only in case on Windows; elsewhere case is told apart.
#ifdef _WIN32
inline constexpr bool FILE_NAMES_CASE_SENSITIVE = false;
#else
inline constexpr bool FILE_NAMES_CASE_SENSITIVE = true;
#endif

class GlobPattern {
 public:
  // Throws AssetManagerException for a pattern that cannot be applied inside the asset folder:
  // an empty one, an absolute one (beginning with "/", a backslash or a drive) or one with a ".."
  // segment.
  explicit GlobPattern(std::string_view pattern, bool case_sensitive = FILE_NAMES_CASE_SENSITIVE);

  // Whether the pattern matches the item whose path below the asset folder has these segments
  // (none: the asset folder itself).
  bool matches(std::span<const std::string> segments, bool is_folder) const;
  // The same for a path text with "/" between segments.
  bool matches(std::string_view relative_path, bool is_folder) const;

  bool folders_only() const { return folders_only_; }

 private:
  struct CharSet {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  struct Token {
    enum class Kind { LITERAL, ANY_RUN, ONE, SET } kind;
    char32_t literal = 0;
    std::size_t set = 0;
  };
  struct Segment {
    bool globstar = false;
    std::vector<Token> tokens;
  };

  Segment compile_segment(std::string_view text);
  bool segment_matches(const Segment& segment, std::string_view name) const;

  bool case_sensitive_;
  bool folders_only_ = false;
  std::vector<Segment> segments_;
  std::vector<CharSet> sets_;
};

}  // namespace qor::assets
