#pragma once
// A program run on a pseudo-terminal of a given width, and what such a terminal then shows: the
// rows of its screen, with the characters that went past the last column (which a real terminal
// wraps onto the next row, where a later '\r' no longer reaches them).

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qor::test {

struct TerminalRun {
  int exit_code = -1;
  std::string output;  // standard output and error as the terminal received them
};

// Runs argv[0] (a path) on a new pseudo-terminal of `columns` x 24 with exactly `environment`.
TerminalRun run_in_terminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                            unsigned short columns);

struct Screen {
  std::vector<std::string> rows;  // UTF-8, without trailing blanks
  std::size_t wraps = 0;          // times a character went past the last column onto the next row
};

// Replays `output` on a screen `columns` wide: '\r', '\n', '\b', CSI sequences (only "erase to
// the end of the row" changes the screen), one column per code point.
Screen replay(std::string_view output, std::size_t columns);

}  // namespace qor::test
