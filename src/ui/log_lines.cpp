/*
 * Packs appended lines into blocks and finds them again by binary search, over line numbers or
 * over positions in the joined text. offsets_ and tags_ run in parallel, one entry per line of the
 * log, while a block records its first line and its start. A block of pure ASCII turns bytes into
 * positions by arithmetic; one with other characters is counted line by line.
 */
#include "ui/log_lines.hpp"

#include <algorithm>

namespace qor::ui {
namespace {

// Large enough that the blocks' own bookkeeping vanishes beside the text, small enough that the
// unused end of the last block does not show.
constexpr std::size_t BLOCK_SIZE = 64 * 1024;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Every byte but a continuation byte begins a character; four-byte ones need two units.
    units += (byte & 0xC0) != 0x80;
    units += byte >= 0xF0;
  }
  return units;
}

void LogLines::append(LogTag tag, std::string_view line) {
  const std::uint64_t start = empty() ? 0 : text_length_ + 1;
  // A block's text never outgrows what was reserved, so appending does not reallocate it; a line
  // longer than BLOCK_SIZE gets a block made to its size.
  if (blocks_.empty() || blocks_.back().text.size() + line.size() > blocks_.back().text.capacity()) {
    Block block;
    block.text.reserve(std::max(BLOCK_SIZE, line.size()));
    // Taken before tags_ grows, so size() is the new line's index.
    block.first_line = size();
    block.start = start;
    blocks_.push_back(std::move(block));
  }
  Block& block = blocks_.back();
  offsets_.push_back(static_cast<std::uint32_t>(block.text.size()));
  tags_.push_back(static_cast<std::uint8_t>(tag));
  block.text.append(line);
  const bool ascii = is_ascii(line);
  block.ascii = block.ascii && ascii;
  text_length_ = start + (ascii ? line.size() : utf16_length(line));
}

std::string_view LogLines::line(std::size_t index) const {
  const Block& block = block_of(index);
  const std::size_t begin = offsets_[index];
  return std::string_view(block.text).substr(begin, end_in_block(block, index) - begin);
}

const LogLines::Block& LogLines::block_of(std::size_t index) const {
  const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), index,
                                      [](std::size_t i, const Block& b) { return i < b.first_line; });
  return *(after - 1);
}

std::size_t LogLines::end_in_block(const Block& block, std::size_t index) const {
  // Offsets restart at 0 in a new block, so the next line's offset marks this line's end only
  // within the same block.
  const bool last_of_block = index + 1 == size() || &block_of(index + 1) != &block;
  return last_of_block ? block.text.size() : offsets_[index + 1];
}

std::uint64_t LogLines::start_in_block(const Block& block, std::size_t index) const {
  // The block leaves out the line feeds, so one is added per earlier line: start 1000, offset 30
  // and two lines before it give 1032.
  if (block.ascii) return block.start + offsets_[index] + (index - block.first_line);
  std::uint64_t start = block.start;
  for (std::size_t i = block.first_line; i < index; ++i) start += utf16_length(line(i)) + 1;
  return start;
}

std::uint64_t LogLines::start_of(std::size_t index) const {
  return start_in_block(block_of(index), index);
}

LogLines::Place LogLines::place_of(std::uint64_t position) const {
  if (empty()) return {};
  if (position >= text_length_) return {size() - 1, utf16_length(line(size() - 1))};
  const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                      [](std::uint64_t p, const Block& b) { return p < b.start; });
  const Block& block = *(after - 1);
  const std::size_t end = after == blocks_.end() ? size() : after->first_line;
  std::uint64_t start = block.start;
  for (std::size_t i = block.first_line; i < end; ++i) {
    const std::string_view text = line(i);
    const std::size_t length = block.ascii ? text.size() : utf16_length(text);
    if (position <= start + length) return {i, static_cast<std::size_t>(position - start)};
    start += length + 1;
  }
  return {end - 1, utf16_length(line(end - 1))};
}

}  // namespace qor::ui
