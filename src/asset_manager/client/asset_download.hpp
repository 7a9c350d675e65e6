#pragma once
// Downloading a version of an asset, and by default the versions it depends on, into an assets
// folder, as an operation on an event loop. The blocking and asynchronous download operations
// of AssetManager are built on it.

#include "asset_manager/client/download_future.hpp"
#include "asset_manager/client/download_progress_report.hpp"
#include "asset_manager/common/uuid_value.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace boost::asio {
class io_context;
}

namespace qor::assets {

class AssetManager;

struct DownloadOptions {
  std::optional<Uuid> asset_id = std::nullopt;
  std::optional<std::string> version_name = std::nullopt;  // none: the asset's latest version
  // When given it decides; asset_id and version_name are unused.
  std::optional<std::string> version_id = std::nullopt;
  // true: the asset folder is made to match the version (differing files fetched again, files
  // the version lacks removed); false: only missing files are fetched.
  bool overwrite = true;
  // For downloads someone else asked for (the server): an asset folder that holds something but
  // is not already a working copy of the same asset (no ".vam/index.json", or one of another
  // asset), or that is a link, is renamed beside itself ("Mine (kept 2026-12-18 09.30.12).suite")
  // with a warning, and the version is downloaded into a new folder: none of the tester's files
  // is replaced or deleted, and a finished download always holds the version.
  bool set_aside_foreign_folders = false;
  bool download_dependencies = true;
  std::shared_ptr<DownloadProgressReport> progress_report = nullptr;  // none: a report that only logs
  // A stop requested here cancels the blocking AssetManager::download_asset, from any thread.
  std::stop_token stop = {};
};

// Starts the download on the loop and returns its handle at once. Throws std::invalid_argument
// when neither asset_id nor version_id is given. The manager must outlive the handle, and the
// loop must outlive the handle and the loop's runs.
std::shared_ptr<DownloadFuture> start_asset_download(const AssetManager& manager, boost::asio::io_context& loop,
                                                     const std::filesystem::path& assets_dir, DownloadOptions options);

}  // namespace qor::assets
