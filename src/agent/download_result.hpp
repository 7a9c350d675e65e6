#pragma once
// The state of the server-requested download: status, the failure that ended it and the
// version it brought, changed and read together under one lock (the session thread reads it
// while the controller's worker completes the download).

#include "agent/download_controller.hpp"
#include "asset_manager/common/asset.hpp"

#include <exception>
#include <mutex>
#include <optional>

namespace qor::agent {

class DownloadResult {
 public:
  explicit DownloadResult(DownloadStatus status = DownloadStatus::NOT_STARTED) : status_(status) {}

  DownloadStatus get_status() const;
  // Sets all three fields at once; a field not given becomes none.
  void update_status(DownloadStatus status, std::exception_ptr exception = nullptr,
                     std::optional<assets::Version> version = std::nullopt);
  // The download status object: the status number, the failure's message or null, the version
  // record or null.
  json::Json to_dict() const;

 private:
  mutable std::mutex mutex_;
  DownloadStatus status_;
  std::exception_ptr exception_;
  std::optional<assets::Version> version_;
};

}  // namespace qor::agent
