#pragma once
// A table of texts in aligned columns, as a terminal shows it: a heading row, then one row per
// entry, columns two blanks apart, each as wide as its widest text in characters.

#include <string>
#include <vector>

namespace qor::cli {

// Rows shorter than the headings are filled with empty texts; the last column is not padded.
std::string aligned_table(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows);

}  // namespace qor::cli
