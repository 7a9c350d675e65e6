#include "asset_manager/common/tree_scan.hpp"

namespace qor::assets {

bool is_real_folder(const std::filesystem::directory_entry& entry) {
  return !entry.is_symlink() && entry.is_directory();
}

bool is_regular_file_or_link(const std::filesystem::directory_entry& entry) {
  std::error_code error;  // a dangling link has no target status: not a file
  return entry.is_regular_file(error);
}

ScanTree::Iterator::Iterator(const std::filesystem::path& root) : walk_(root) {
  skip_folders();
}

ScanTree::Iterator& ScanTree::Iterator::operator++() {
  ++walk_;
  skip_folders();
  return *this;
}

void ScanTree::Iterator::skip_folders() {
  while (walk_ != std::filesystem::recursive_directory_iterator() && is_real_folder(*walk_)) ++walk_;
}

}  // namespace qor::assets
