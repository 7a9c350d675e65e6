/*
 * Collects the progress of one transfer and turns it into text. The factories fill in what is
 * known at the start, the report callbacks then add to the shared state, and readers take copies
 * of it through snapshot(). Each access to that state holds mutex_, because callbacks and readers
 * may be on different threads. Callbacks that pass a call on to the base report do so before they
 * take the lock.
 */
#include "suites/transfer_progress.hpp"

#include "base/path_utf8.hpp"

#include <fmt/format.h>

#include <system_error>

namespace qor::suites {

std::shared_ptr<TransferProgress> TransferProgress::download(std::string suite_name, std::filesystem::path assets_dir) {
  Snapshot start;
  start.kind = Kind::download;
  start.suite_name = std::move(suite_name);
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  return std::shared_ptr<TransferProgress>(new TransferProgress(std::move(start), std::move(assets_dir)));
}

std::shared_ptr<TransferProgress> TransferProgress::upload(std::string suite_name, std::string version_name) {
  Snapshot start;
  start.kind = Kind::upload;
  start.suite_name = std::move(suite_name);
  start.version_name = std::move(version_name);
  // An upload has no target folder, so assets_dir_ stays empty.
  return std::shared_ptr<TransferProgress>(new TransferProgress(std::move(start), {}));
}

TransferProgress::Snapshot TransferProgress::snapshot() const {
  // The whole state is copied under the lock, so the counts in one snapshot belong together.
  std::lock_guard lock(mutex_);
  return state_;
}

void TransferProgress::on_start(const std::vector<assets::Version>& versions) {
  DownloadProgressReport::on_start(versions);
  std::lock_guard lock(mutex_);
  // The first version counts as the suite's own and the others as helpers: three versions give two
  // helper suites. An empty list leaves the name unset and the helper count at 0.
  if (!versions.empty()) state_.version_name = versions.front().name;
  state_.helper_suites = versions.empty() ? 0 : static_cast<int>(versions.size()) - 1;
}

void TransferProgress::on_start_download_version(const assets::Version& version) {
  DownloadProgressReport::on_start_download_version(version);
  std::lock_guard lock(mutex_);
  // Kept in starting order, which on_file_downloaded() walks backwards.
  asset_dirs_.push_back(assets_dir_ / path_utf8::from_utf8(version.asset.name));
}

void TransferProgress::on_start_download_files(int total_file_count) {
  DownloadProgressReport::on_start_download_files(total_file_count);
  std::lock_guard lock(mutex_);
  // Added, not assigned: calls with 12 and then 28 files give a total of 40.
  state_.total_files += total_file_count;
}

void TransferProgress::on_download_size(std::uintmax_t total_bytes) {
  std::lock_guard lock(mutex_);
  state_.total_bytes += total_bytes;
}

void TransferProgress::on_bytes_received(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  state_.bytes_received += bytes;
}

void TransferProgress::on_file_downloaded(const std::string& path) {
  DownloadProgressReport::on_file_downloaded(path);
  std::lock_guard lock(mutex_);
  ++state_.files_done;
  // The path is relative to its version's folder, which the call does not name: the folder of
  // the latest started version that holds the file is taken.
  const auto relative = path_utf8::from_utf8(path);
  for (auto dir = asset_dirs_.rbegin(); dir != asset_dirs_.rend(); ++dir) {
    std::error_code error;
    const auto size = std::filesystem::file_size(*dir / relative, error);
    // No such file in this folder, so an older one is tried. When no folder has it, the file still
    // counts in files_done but adds nothing to bytes_done.
    if (error) continue;
    state_.bytes_done += size;
    break;
  }
}

std::string byte_count_text(std::uintmax_t bytes) {
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // From 999.95 on, one decimal would print "1000.0", so the next unit is taken: 999950 bytes
  // become "1.0 MB", 999949 bytes "999.9 kB". TB is the last unit and may grow past 1000.
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

std::string describe(const TransferProgress::Snapshot& snapshot) {
  if (snapshot.kind == TransferProgress::Kind::upload)
    return fmt::format("Uploading {} as {}", snapshot.suite_name, snapshot.version_name);
  // Until on_start() has delivered a version, there is no name to show.
  if (snapshot.version_name.empty()) return fmt::format("Preparing the download of {}", snapshot.suite_name);
  std::string text = fmt::format("Downloading {} of {}", snapshot.version_name, snapshot.suite_name);
  if (snapshot.helper_suites > 0)
    text += fmt::format(" and {} helper suite{}", snapshot.helper_suites, snapshot.helper_suites == 1 ? "" : "s");
  return text + fmt::format(": {} of {} files, {}", snapshot.files_done, snapshot.total_files,
                            byte_count_text(snapshot.bytes_done));
}

}  // namespace qor::suites
