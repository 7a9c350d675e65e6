#pragma once
// How far a suite's download or upload has got, for the dialog's progress bar. A download feeds
// it through the download progress report (calls from the download's own thread); the dialog
// reads snapshots on the GUI thread. An upload reports no steps: its bar only shows that it runs.

#include "asset_manager/client/download_progress_report.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qor::suites {

class TransferProgress final : public assets::DownloadProgressReport {
 public:
  enum class Kind { download, upload };

  struct Snapshot {
    Kind kind = Kind::download;
    std::string suite_name;
    std::string version_name;  // once known
    int helper_suites = 0;     // versions downloaded with the suite's own
    // Over the whole download: the versions' transfers run side by side.
    int files_done = 0;
    int total_files = 0;
    std::uintmax_t bytes_done = 0;  // of the files written
    // The bytes of the files to fetch, as the index states them, and what has arrived of them
    // so far (a file going on from a partial one counts only what came over the network).
    std::uintmax_t total_bytes = 0;
    std::uintmax_t bytes_received = 0;
  };

  // A download into assets_dir (the suite root folder).
  static std::shared_ptr<TransferProgress> download(std::string suite_name, std::filesystem::path assets_dir);
  // An upload as the named version.
  static std::shared_ptr<TransferProgress> upload(std::string suite_name, std::string version_name);

  Snapshot snapshot() const;

  void on_start(const std::vector<assets::Version>& versions) override;
  void on_start_download_version(const assets::Version& version) override;
  void on_start_download_files(int total_file_count) override;
  void on_download_size(std::uintmax_t total_bytes) override;
  void on_bytes_received(std::size_t bytes) override;
  void on_file_downloaded(const std::string& path) override;

 private:
  TransferProgress(Snapshot start, std::filesystem::path assets_dir)
      : assets_dir_(std::move(assets_dir)), state_(std::move(start)) {}

  const std::filesystem::path assets_dir_;
  mutable std::mutex mutex_;
  Snapshot state_;
  std::vector<std::filesystem::path> asset_dirs_;  // of the versions started so far
};

// "12 of 40 files, 1.3 MB" and the like, for the line beside the bar.
std::string describe(const TransferProgress::Snapshot& snapshot);
// "1.3 MB", "512 bytes".
std::string byte_count_text(std::uintmax_t bytes);

}  // namespace qor::suites
