#pragma once
// The callbacks through which a download reports its progress. Derived reports override what
// they need and call the base operation too (it logs and keeps the counters). The calls of one
// download come from its event loop's thread, one at a time.

#include "asset_manager/common/asset.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::assets {

class DownloadProgressReport {
 public:
  virtual ~DownloadProgressReport() = default;

  // Once per download, with the main version followed by its dependencies.
  virtual void on_start(const std::vector<Version>& versions_to_download);
  virtual void on_start_download_version(const Version& version);
  // When a version's file transfer begins: restarts the counters.
  virtual void on_start_download_files(int total_file_count);
  // Right after on_start_download_files: the bytes those files hold together, as the index
  // states them.
  virtual void on_download_size(std::uintmax_t /*total_bytes*/) {}
  // File bytes as they arrive, for a live count; a download that goes on from a partial file
  // reports only what comes over the network.
  virtual void on_bytes_received(std::size_t /*bytes*/) {}
  // After each file has been written, with its local path.
  virtual void on_file_downloaded(const std::string& path);
  virtual void on_end_download_version(const Version& version);

  // files_downloaded / total_file_count * 100, or 0.0 when there is nothing to fetch.
  double get_percent_complete() const;

  std::vector<Version> versions_to_download;
  int total_file_count = 0;
  int files_downloaded = 0;
};

}  // namespace qor::assets
