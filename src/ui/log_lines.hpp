#pragma once
// The lines of the log view, kept compactly: the UTF-8 text of consecutive lines packed into large
// blocks, and per line only where it starts in its block and its tag (5 bytes beside the text).
// A month of logging stays a little more than the size of its text.
//
// Positions in the text that a reader of the whole log uses (the accessibility interface) count
// UTF-16 code units of the lines joined by line feeds; each block notes where it starts in
// those units, so a position is found from its block.

#include "ui/log_tags.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::ui {

class LogLines {
 public:
  // A place in the joined text: a line and a UTF-16 offset inside it.
  struct Place {
    std::size_t line = 0;
    std::size_t column = 0;
  };

  // Appends one line (valid UTF-8 without line feeds).
  void append(LogTag tag, std::string_view line);

  std::size_t size() const { return tags_.size(); }
  bool empty() const { return tags_.empty(); }
  std::string_view line(std::size_t index) const;
  LogTag tag(std::size_t index) const { return static_cast<LogTag>(tags_[index]); }

  // UTF-16 length of the lines joined by line feeds.
  std::uint64_t text_length() const { return text_length_; }
  // Where a line starts in the joined text.
  std::uint64_t start_of(std::size_t index) const;
  // The line holding a position of the joined text (a line feed belongs to the line it ends);
  // positions past the end give the end of the last line.
  Place place_of(std::uint64_t position) const;

 private:
  struct Block {
    std::string text;
    std::size_t first_line = 0;
    std::uint64_t start = 0;  // in the joined text
    bool ascii = true;        // UTF-16 lengths are byte lengths
  };

  const Block& block_of(std::size_t index) const;
  std::size_t end_in_block(const Block& block, std::size_t index) const;
  std::uint64_t start_in_block(const Block& block, std::size_t index) const;

  std::vector<Block> blocks_;
  std::vector<std::uint32_t> offsets_;  // of each line in its block
  std::vector<std::uint8_t> tags_;
  std::uint64_t text_length_ = 0;
};

// UTF-16 code units of a valid UTF-8 text.
std::size_t utf16_length(std::string_view utf8);

}  // namespace qor::ui
