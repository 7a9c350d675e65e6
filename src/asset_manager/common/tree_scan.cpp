/*
 * Steps a recursive directory iterator so that it stops only on items that are not real folders.
 * The constructor and operator++ both finish with skip_folders, so a ScanTree iterator rests on
 * such an item or at the end.
 */
#include "asset_manager/common/tree_scan.hpp"

namespace qor::assets {

bool is_real_folder(const std::filesystem::directory_entry& entry) {
  // is_directory follows links, so a link to a folder has to be ruled out separately.
  return !entry.is_symlink() && entry.is_directory();
}

bool is_regular_file_or_link(const std::filesystem::directory_entry& entry) {
  std::error_code error;  // a dangling link has no target status: not a file
  return entry.is_regular_file(error);
}

void advance_walk(std::filesystem::recursive_directory_iterator& walk) {
  // Copied first, because after a failed increment the iterator no longer shows this item.
  const auto current = walk->path();
  // If the step was about to descend, the current folder is the one that failed; otherwise it was
  // the listing of its parent.
  const bool entering = walk.recursion_pending() && is_real_folder(*walk);
  std::error_code error;
  walk.increment(error);
  if (error) {
    throw std::filesystem::filesystem_error("Unable to list folder", entering ? current : current.parent_path(), error);
  }
}

ScanTree::Iterator::Iterator(const std::filesystem::path& root) : walk_(root) {
  skip_folders();
}

ScanTree::Iterator& ScanTree::Iterator::operator++() {
  advance_walk(walk_);
  skip_folders();
  return *this;
}

void ScanTree::Iterator::skip_folders() {
  while (walk_ != std::filesystem::recursive_directory_iterator() && is_real_folder(*walk_)) advance_walk(walk_);
}

}  // namespace qor::assets
