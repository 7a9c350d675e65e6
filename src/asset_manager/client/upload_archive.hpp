#pragma once
// The gzip-compressed tar archives that carry a suite's files to the asset store: regular file
// members only (a link to a file is stored as the file it points at), named by their local paths
// with "/" between folders, each streamed from disk in fixed blocks so that memory use does not
// grow with file size.

#include <filesystem>
#include <string>
#include <vector>

namespace qor::assets {

struct ArchiveMember {
  std::filesystem::path source;  // the file on disk
  std::string name;              // its local path, "/" between folders
};

// Writes the archive at tar_path, replacing any file there. A file that cannot be read or an
// archive that cannot be written throws std::filesystem::filesystem_error; the partial archive
// is then removed.
void write_upload_archive(const std::filesystem::path& tar_path, const std::vector<ArchiveMember>& members);

// Removes the archive when it goes, whether the upload that used it succeeded or not.
class ArchiveRemover {
 public:
  explicit ArchiveRemover(std::filesystem::path path) : path_(std::move(path)) {}
  ~ArchiveRemover();
  ArchiveRemover(const ArchiveRemover&) = delete;
  ArchiveRemover& operator=(const ArchiveRemover&) = delete;
  // Keeps the file after all.
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace qor::assets
