#pragma once
// Lazy depth-first walk over the items of a folder that are not folders.

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace qor::assets {

// Yields a directory entry (path and file status) for every item below a folder, at any depth,
// that is not a folder. Folders are descended depth-first in the order the file system lists
// them; a link to a folder is not descended and is yielded like a file. A folder that cannot be
// listed throws std::filesystem::filesystem_error while iterating.
class ScanTree {
 public:
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::filesystem::directory_entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    Iterator() = default;
    explicit Iterator(const std::filesystem::path& root);

    reference operator*() const { return *walk_; }
    pointer operator->() const { return &*walk_; }
    Iterator& operator++();
    void operator++(int) { ++*this; }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.walk_ == b.walk_; }

   private:
    void skip_folders();

    std::filesystem::recursive_directory_iterator walk_;
  };

  explicit ScanTree(std::filesystem::path root) : root_(std::move(root)) {}

  Iterator begin() const { return Iterator(root_); }
  Iterator end() const { return Iterator(); }

 private:
  std::filesystem::path root_;
};

inline ScanTree scantree(const std::filesystem::path& dir_path) {
  return ScanTree(dir_path);
}

// Moves a walk to its next item. A folder that cannot be listed throws
// std::filesystem::filesystem_error naming that folder.
void advance_walk(std::filesystem::recursive_directory_iterator& walk);

// Whether an entry is a folder that the walks descend: a real folder, not a link to one.
bool is_real_folder(const std::filesystem::directory_entry& entry);

// Whether an entry counts as a regular file: a regular file or a link to one (a dangling link,
// a link to a folder and special files do not).
bool is_regular_file_or_link(const std::filesystem::directory_entry& entry);

}  // namespace qor::assets
