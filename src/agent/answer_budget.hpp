#pragma once
// A bound on what one answer of a file action holds once written for the wire, counted while
// the answer is built, so that a folder of huge files or a tree of countless names is refused
// before it is in memory, not after.

#include <cstddef>
#include <string>
#include <string_view>

namespace qor::agent {

// Far above the scripts and data of any suite, far below what would strain the workstation: the
// answer is in memory about three times while it is sent (the values, the text, the frame).
inline constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{64} << 20;

class AnswerBudget {
 public:
  // What an item of a listing adds beyond its texts: braces, indentation, a hash.
  static constexpr std::size_t ITEM_BYTES = 64;

  explicit AnswerBudget(std::size_t limit = MAX_ANSWER_BYTES) : limit_(limit) {}

  // Counts a member: its name and its text as the wire writes them (quoted, escaped, non-ASCII
  // as \u escapes).
  void take_text(std::string_view name, std::string_view text) { used_ += escaped_size(name) + escaped_size(text); }
  void take(std::size_t bytes) { used_ += bytes; }
  bool exceeded() const { return used_ > limit_; }
  // Why the answer is refused.
  std::string refusal() const;

  // The length of text as a JSON string literal with non-ASCII escaped, quotes included.
  static std::size_t escaped_size(std::string_view text);

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
};

}  // namespace qor::agent
