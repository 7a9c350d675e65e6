#pragma once
// Where a path really leads, and whether it lies in a folder: for the checks that keep what the
// server asks for inside the folders it may reach.

#include <filesystem>

namespace qor::real_path {

// The path made absolute, its links and ".." resolved as far as it exists, the rest normalised,
// without a trailing separator. A folder that cannot be looked into is taken by its text (it
// cannot be entered either).
std::filesystem::path real_location(const std::filesystem::path& path);

// Whether path is root or lies below it, comparing whole names; both as real_location gives them.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace qor::real_path
