#include "ui/log_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::ui {
namespace {

TEST(Utf16Length, CountsTheUnitsOfEachCharacter) {
  const struct {
    const char* text;
    std::size_t units;
  } cases[] = {
      {"", 0}, {"abc", 3}, {"caf\xC3\xA9", 4}, {"\xE2\x82\xAC 5", 3}, {"\xF0\x9F\x98\x80", 2}, {"a\tb", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

// Lines of every kind, enough of them to fill many blocks: ASCII lines, a stretch of lines with
// two-, three- and four-byte characters, empty lines and one line longer than a block.
struct Sample {
  std::vector<std::string> lines;
  std::vector<LogTag> tags;
  LogLines store;

  Sample() {
    for (int i = 0; i < 6000; ++i) {
      std::string line = "2026-12-16 09:14:02,118 [INFO ] line " + std::to_string(i);
      if (i >= 2000 && i < 2100) line += " caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end";
      if (i % 777 == 0) line.clear();
      if (i == 3000) line = std::string(200 * 1024, 'x');
      lines.push_back(line);
      tags.push_back(static_cast<LogTag>(i % 9));
      store.append(tags.back(), lines.back());
    }
  }
};

TEST(LogLines, KeepsEveryLineAndItsTagAcrossBlocks) {
  const Sample sample;
  ASSERT_EQ(sample.store.size(), sample.lines.size());
  for (std::size_t i = 0; i < sample.lines.size(); ++i) {
    ASSERT_EQ(sample.store.line(i), sample.lines[i]) << i;
    ASSERT_EQ(sample.store.tag(i), sample.tags[i]) << i;
  }
}

TEST(LogLines, PositionsCountUtf16UnitsOfTheLinesJoinedByLineFeeds) {
  const Sample sample;
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < sample.lines.size(); ++i) {
    const std::size_t length = utf16_length(sample.lines[i]);
    if (i % 7 != 0 && i != 3000 && i + 1 != sample.lines.size()) {
      start += length + 1;
      continue;
    }
    ASSERT_EQ(sample.store.start_of(i), start) << i;
    // The first and last unit of the line, and its line feed, belong to it.
    for (const std::size_t column : {std::size_t{0}, length / 2, length}) {
      const LogLines::Place place = sample.store.place_of(start + column);
      ASSERT_EQ(place.line, i) << "column " << column;
      ASSERT_EQ(place.column, column) << "line " << i;
    }
    start += length + 1;
  }
  EXPECT_EQ(sample.store.text_length(), start - 1);
  const LogLines::Place past = sample.store.place_of(start + 100);
  EXPECT_EQ(past.line, sample.lines.size() - 1);
  EXPECT_EQ(past.column, utf16_length(sample.lines.back()));
}

TEST(LogLines, AnEmptyStoreHasNoText) {
  const LogLines store;
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.text_length(), 0u);
  EXPECT_EQ(store.place_of(5).line, 0u);
}

}  // namespace
}  // namespace qor::ui
