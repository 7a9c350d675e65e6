#pragma once
// Fetches files of a version from the asset store's file area ("{base_url}/assets" followed by an
// index entry's remote path): the ignore file through the shared session, and a version's files
// many at a time on an event loop. File-area requests carry the configured extra headers and no
// bearer token.

#include "asset_manager/client/asset_manager_config.hpp"
#include "asset_manager/client/download_progress_report.hpp"
#include "asset_manager/client/parallel_fetch.hpp"
#include "asset_manager/common/index.hpp"
#include "utils/http_session.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets {

// Where a version's files arrive, below the asset folder's ".vam", until each is complete.
inline constexpr std::string_view PARTIAL_FOLDER = "partial";

class FileDownloader {
 public:
  // Both must outlive the downloader. retry_wait gives the waits between attempts of a file
  // answered with 429 or 503 (tests pass shorter ones).
  FileDownloader(const AssetManagerConfig& config, const utils::HttpSession& session,
                 RetryWait retry_wait = jittered_exponential_wait)
      : config_(config), session_(session), retry_wait_(std::move(retry_wait)) {}

  // "{base_url}/assets"
  std::string assets_url() const;
  // The URL of a file: the assets URL followed by the remote path, percent-encoded ("/" kept).
  std::string file_url(std::string_view remote_path) const;

  // The bytes of the index's ".vamignore" file, fetched with one GET (REST time-out), once more
  // when they do not match the entry's size and SHA-1. Throws AssetManagerException when the
  // index has no such entry (or it has no remote path) or the bytes still do not match, and
  // utils::HttpError for a status of 400 or more.
  std::string get_ignore_rules(const Index& index) const;

  using Completion = std::function<void(std::exception_ptr failure)>;

  // Fetches every entry beneath target on the loop: at most max_connections transfers at once,
  // download_timeout per attempt, up to 5 attempts for answers 429 and 503 and for transfers cut
  // off on their way (which go on from their partial files with range requests), one more for a
  // body that does not match the entry's size and SHA-1 (a file that still does not fails, and
  // never replaces what was there). Every entry is tried; one whose local path is not a plain
  // relative path is refused without a request, and one whose way passes through a link fails.
  // `done` follows on the loop's thread with no failure, or with AssetManagerException "Failed to
  // download {} files, see log for details". The report must stay alive until then. The returned
  // fetch stops the transfers when aborted (on the loop's thread); it may be null when there was
  // nothing to start.
  std::shared_ptr<ParallelFetch> download_files(boost::asio::io_context& loop, const std::vector<IndexEntry>& entries,
                                                std::shared_ptr<const beneath::Tree> target,
                                                DownloadProgressReport& progress_report, Completion done) const;

 private:
  const AssetManagerConfig& config_;
  const utils::HttpSession& session_;
  RetryWait retry_wait_;
};

}  // namespace qor::assets
