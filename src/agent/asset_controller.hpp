#pragma once
// Runs the downloads the server asks for in the background: a worker thread keeps an event loop
// on which the asset manager's asynchronous download runs, while the session goes on handling
// messages and answers progress and cancel requests from one status record.

#include "agent/download_controller.hpp"
#include "agent/download_result.hpp"
#include "asset_manager/client/asset_manager.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qor::agent {

class AssetController final : public DownloadController {
 public:
  // Starts nothing; the manager is shared with the rest of the login.
  explicit AssetController(std::shared_ptr<const assets::AssetManager> asset_manager);
  ~AssetController() override;
  AssetController(const AssetController&) = delete;
  AssetController& operator=(const AssetController&) = delete;

  // Starts the worker and returns once its loop runs.
  void start() override;
  // Stops the loop and waits for the worker (not from a download callback). A download in
  // progress is abandoned, a request or transfer of it ended at once, and its record keeps
  // saying IN_PROGRESS.
  void stop() override;
  // Starts downloading the version (and its dependencies) into assets_dir, unless one is in
  // progress. Fails the record at once when the worker is not running.
  void download_asset(const std::string& assets_dir, const std::string& version_id) override;
  void refuse_download(const std::string& assets_dir, const std::string& version_id,
                       const std::string& reason) override;
  // The record is CANCELLED when this returns; a running download stops its transfers on the
  // worker.
  void cancel_download() override;
  json::Json get_result() override;

  void on_download_complete(assets::DownloadFuture& future);
  DownloadStatus get_status() const { return result_.get_status(); }

 private:
  struct Worker;

  std::shared_ptr<const assets::AssetManager> asset_manager_;
  DownloadResult result_;
  std::atomic<bool> abandoning_ = false;  // stop() cancels the download it abandons: not a cancel to record
  std::mutex mutex_;  // guards worker_ and future_
  std::unique_ptr<Worker> worker_;
  std::shared_ptr<assets::DownloadFuture> future_;  // destroyed before its loop
};

}  // namespace qor::agent
