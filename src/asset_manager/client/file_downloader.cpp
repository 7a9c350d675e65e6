/*
 * Fetches the ignore file synchronously through the session, and turns a version's index entries
 * into jobs for a ParallelFetch on the caller's loop. download_files first announces the count and
 * size to the report, then orders the entries and builds the jobs, setting aside the entries it
 * has to refuse. The refused count travels in the completion handler, where it is added to the
 * transfers that failed, so one exception covers both.
 */
#include "asset_manager/client/file_downloader.hpp"

#include "asset_manager/client/download_check.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qor::assets {
namespace fs = std::filesystem;

std::string FileDownloader::assets_url() const {
  return config_.base_url() + "/assets";
}

std::string FileDownloader::file_url(std::string_view remote_path) const {
  return config_.download_url(remote_path);
}

std::string FileDownloader::get_ignore_rules(const Index& index) const {
  const auto entry = index.get_ignore_rules_entry();
  if (!entry || !entry->remote_path) {
    throw AssetManagerException(
        fmt::format("The index of version {} has no {} file", index.version_url, VAM_IGNORE_FILE_NAME));
  }
  // One check serves both attempts, so it is reset before each body is fed to it.
  DownloadCheck check(*entry);
  std::optional<std::string> mismatch;
  // Only a mismatch leads to the second attempt; an error status leaves the loop at once through
  // raise_for_status.
  for (int attempt = 0; attempt < 2; ++attempt) {
    utils::HttpResponse response = session_.get(file_url(*entry->remote_path), {}, config_.rest_timeout);
    response.raise_for_status();
    check.reset();
    check.update(response.body.data(), response.body.size());
    mismatch = check.mismatch();
    if (!mismatch) return std::move(response.body);
  }
  throw AssetManagerException(fmt::format("The {} file of version {} does not match its index entry: {}",
                                          VAM_IGNORE_FILE_NAME, index.version_url, *mismatch));
}

std::shared_ptr<ParallelFetch> FileDownloader::download_files(boost::asio::io_context& loop,
                                                              const std::vector<IndexEntry>& entries,
                                                              std::shared_ptr<const beneath::Tree> target,
                                                              DownloadProgressReport& progress_report,
                                                              Completion done) const {
  // Counts every entry, refused ones too, so the percentage stays below 100 when some are refused
  // or fail.
  progress_report.on_start_download_files(static_cast<int>(entries.size()));
  std::uintmax_t total_bytes = 0;
  // A negative size counts as zero: converted to the unsigned type, -1 would become a huge number.
  for (const auto& entry : entries) total_bytes += static_cast<std::uintmax_t>(std::max<std::int64_t>(0, entry.size));
  progress_report.on_download_size(total_bytes);
  int refused = 0;
  // The largest files go first: started last, one of them would keep a single connection busy
  // long after the others have run out of work.
  std::vector<const IndexEntry*> largest_first;
  // These pointers refer to the caller's vector and serve only during this call; each job gets its
  // own copy of the entry.
  for (const auto& entry : entries) largest_first.push_back(&entry);
  // Entries of equal size keep their index order: sizes 5, 9, 5 become 9, then the first 5, then
  // the second.
  std::stable_sort(largest_first.begin(), largest_first.end(),
                   [](const IndexEntry* a, const IndexEntry* b) { return a->size > b->size; });
  std::vector<FetchJob> jobs;
  for (const IndexEntry* entry : largest_first) {
    const std::string local_path = entry->local_path.value_or("");
    try {
      if (!entry->remote_path) throw AssetManagerException(fmt::format("{} has no remote path", to_string(*entry)));
      // The log names a file by the assets URL and its remote path as they stand.
      const auto relative = local_path_to_relative(local_path);
      // Partial files live in the working copy's own folder: never taken for local changes,
      // never uploaded, never deleted as files the version lacks.
      auto partial = fs::path(VAM_DIR_NAME) / PARTIAL_FOLDER / relative;
      // Appends to the file name instead of adding a path component: a/b.txt becomes
      // partial/a/b.txt.part below the working copy's folder.
      partial += ".part";
      jobs.push_back({file_url(*entry->remote_path), assets_url() + *entry->remote_path, relative, local_path, *entry,
                      std::move(partial)});
    } catch (const AssetManagerException& error) {
      log::get()->error("Refusing to download {} into {}: {}", local_path, path_utf8::to_utf8(target->shown()),
                        error.what());
      // A refused entry does not stop the others; it only counts towards the final failure.
      ++refused;
    }
  }
  // The folder is moved only now, as the loop above still needs it for its messages. The limit is
  // at least 1, because with 0 connections the fetch would neither start a waiting job nor report
  // its end.
  FetchOptions options{.folder = std::move(target),
                       .max_connections = std::max(1, config_.max_connections),
                       .timeout = config_.download_timeout,
                       .headers = config_.extra_headers,
                       .ssl_context = utils::create_ssl_context(config_.verify_ssl_cert, config_.ssl_certificate),
                       .retry_wait = retry_wait_,
                       .on_bytes = [&progress_report](std::size_t bytes) { progress_report.on_bytes_received(bytes); }};
  auto file_done = [&progress_report](const std::string& local_path) {
    progress_report.on_file_downloaded(local_path);
  };
  auto all_done = [refused, done = std::move(done)](int failed) {
    // With 2 failed transfers and 1 refused entry the message speaks of 3 files.
    const int count = failed + refused;
    if (count == 0) return done(nullptr);
    done(std::make_exception_ptr(
        AssetManagerException(fmt::format("Failed to download {} files, see log for details", count))));
  };
  // When no job is left, the completion handler runs inside start, so done can be called before
  // the caller holds the returned fetch.
  return ParallelFetch::start(loop, std::move(jobs), std::move(options), std::move(file_done), std::move(all_done));
}

}  // namespace qor::assets
