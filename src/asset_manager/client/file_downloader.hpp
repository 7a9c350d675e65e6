#pragma once
// Fetches files of a version from the asset store's file area ("{base_url}/assets" followed by an
// index entry's remote path). File-area requests carry the session's default headers and no
// bearer token.
//
// The parallel transfer of a version's files (download_files) arrives with the downloads; this
// class already serves the asset manager's ignore-file requests through the shared session.

#include "asset_manager/client/asset_manager_config.hpp"
#include "asset_manager/common/index.hpp"
#include "utils/http_session.hpp"

#include <string>
#include <string_view>

namespace qor::assets {

class FileDownloader {
 public:
  // Both must outlive the downloader.
  FileDownloader(const AssetManagerConfig& config, const utils::HttpSession& session)
      : config_(config), session_(session) {}

  // "{base_url}/assets"
  std::string assets_url() const;
  // The URL of a file: the assets URL followed by the remote path, percent-encoded ("/" kept).
  std::string file_url(std::string_view remote_path) const;

  // The bytes of the index's ".vamignore" file, fetched with one GET (REST time-out). Throws
  // AssetManagerException when the index has no such entry (or it has no remote path), and
  // utils::HttpError for a status of 400 or more.
  std::string get_ignore_rules(const Index& index) const;

 private:
  const AssetManagerConfig& config_;
  const utils::HttpSession& session_;
};

}  // namespace qor::assets
