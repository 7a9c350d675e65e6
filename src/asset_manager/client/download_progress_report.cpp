/*
 * Logs a download's milestones and keeps the counters behind its percentage, which start again
 * with each on_start_download_files.
 */
#include "asset_manager/client/download_progress_report.hpp"

#include "asset_manager/common/constants.hpp"
#include "base/log.hpp"

namespace qor::assets {

void DownloadProgressReport::on_start(const std::vector<Version>& versions) {
  versions_to_download = versions;
}

void DownloadProgressReport::on_start_download_version(const Version& version) {
  log::get(SERVICE_NAME)->info("Downloading version {} of asset {}", version.name, version.asset.name);
}

void DownloadProgressReport::on_start_download_files(int count) {
  total_file_count = count;
  files_downloaded = 0;
}

void DownloadProgressReport::on_file_downloaded(const std::string& path) {
  log::get(SERVICE_NAME)->debug("Downloaded {}", path);
  ++files_downloaded;
}

void DownloadProgressReport::on_end_download_version(const Version& version) {
  log::get(SERVICE_NAME)->info("Download complete for version {} of asset {}", version.name, version.asset.name);
}

double DownloadProgressReport::get_percent_complete() const {
  // Covers both a report that has not started and a version without files, and avoids dividing by
  // zero.
  if (total_file_count == 0) return 0.0;
  // The cast comes before the division: 3 of 8 files give 37.5, where integer division would give
  // 0.
  return static_cast<double>(files_downloaded) / total_file_count * 100.0;
}

}  // namespace qor::assets
