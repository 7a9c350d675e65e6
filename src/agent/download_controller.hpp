#pragma once
// What the session needs of the controller of server-requested suite downloads: a worker that
// runs the download in the background, and the download status object the three asset actions
// answer with.

#include "base/json_text.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace qor::agent {

// The state numbers sent on the wire.
enum class DownloadStatus { NOT_STARTED = 0, IN_PROGRESS = 1, COMPLETED = 2, FAILED = 3, CANCELLED = 4 };

// The download status object: {"status": n, "error_message": text or null, "version": the
// version record or null}, members in this order.
json::Json download_status_object(DownloadStatus status, const std::optional<std::string>& error_message = std::nullopt,
                                  const json::Json& version = nullptr);

class DownloadController {
 public:
  virtual ~DownloadController() = default;

  // Starts the worker; the session calls it once, when it starts running.
  virtual void start() = 0;
  // Stops the worker and waits for it; from any thread. A download in progress is abandoned.
  virtual void stop() = 0;
  // Starts downloading the version into the folder and returns at once; ignored while a
  // download is in progress.
  virtual void download_asset(const std::string& folder, const std::string& version_id) = 0;
  // Records a download the session refused to start (its folder is out of reach): FAILED with
  // the reason, unless a download is in progress, which goes on.
  virtual void refuse_download(const std::string& folder, const std::string& version_id, const std::string& reason) = 0;
  virtual void cancel_download() = 0;
  // The current download status object.
  virtual json::Json get_result() = 0;
};

// The controller of a session that has no asset store client: it reports NOT_STARTED until a
// download is asked for, and fails every download at once with a message saying why.
class UnavailableDownloadController final : public DownloadController {
 public:
  static constexpr const char* UNAVAILABLE_MESSAGE =
      "Suite downloads are not available: this agent session has no connection to the asset store";

  void start() override {}
  void stop() override {}
  void download_asset(const std::string& folder, const std::string& version_id) override;
  void refuse_download(const std::string& folder, const std::string& version_id, const std::string& reason) override;
  void cancel_download() override;
  json::Json get_result() override;

 private:
  std::mutex mutex_;
  json::Json result_ = download_status_object(DownloadStatus::NOT_STARTED);
};

}  // namespace qor::agent
