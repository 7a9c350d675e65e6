#pragma once
// Regular expressions over UTF-8 texts with Unicode character classes (\w, \s, \d match
// letters, blanks and digits of every script), on PCRE2. A compiled Regex is immutable and
// may be used from several threads at once.

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct RegexError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

class Regex {
 public:
  struct Options {
    bool case_insensitive = false;
    bool dot_all = false;    // "." also matches a line feed
    bool multiline = false;  // "^" and "$" at every line
  };

  struct Match {
    std::string_view subject;
    // Byte offsets of the whole match (index 0) and of each group; nullopt for a group that did not take part.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans;

    std::size_t start() const { return spans[0]->first; }
    std::size_t end() const { return spans[0]->second; }
    std::string_view group(std::size_t index = 0) const;  // empty when the group did not take part
    bool has_group(std::size_t index) const { return index < spans.size() && spans[index].has_value(); }
  };

  explicit Regex(std::string_view pattern);  // throws RegexError
  Regex(std::string_view pattern, Options options);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The first match at or after byte offset start.
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  // A match that begins at start (like Python's re.match).
  std::optional<Match> match(std::string_view subject, std::size_t start = 0) const;
  // A match of the whole subject.
  bool full_match(std::string_view subject) const;
  // Every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view subject) const;
  // Every match replaced by the expansion of replacement, where \1 .. \9 and \g<n> name groups.
  std::string substitute(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor
