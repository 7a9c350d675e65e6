/*
 * Goes over the same rows twice: the first pass finds each column's width in characters, the
 * second pads the cells to it and joins the lines. The headings fix the number of columns, so
 * cells beyond them are neither measured nor written.
 */
#include "cli/aligned_table.hpp"

#include "base/text.hpp"

#include <algorithm>

namespace qor::cli {

std::string aligned_table(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(headings.size(), 0);
  const auto measure = [&](const std::vector<std::string>& row) {
    for (std::size_t i = 0; i < widths.size() && i < row.size(); ++i)
      widths[i] = std::max(widths[i], text::utf8_length(row[i]));
  };
  measure(headings);
  for (const auto& row : rows) measure(row);

  std::string table;
  const auto write = [&](const std::vector<std::string>& row) {
    std::string line;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const std::string cell = i < row.size() ? row[i] : std::string();
      line += cell;
      // With a width of 5, the cell "ab" gets 5 - 2 + 2 = 5 blanks. The unsigned subtraction
      // cannot wrap, because measure has seen each row written here.
      if (i + 1 < widths.size()) line += std::string(widths[i] - text::utf8_length(cell) + 2, ' ');
    }
    // A last column empty in this row leaves no blanks behind.
    while (!line.empty() && line.back() == ' ') line.pop_back();
    table += line + '\n';
  };
  write(headings);
  for (const auto& row : rows) write(row);
  return table;
}

}  // namespace qor::cli
