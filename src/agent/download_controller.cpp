/*
 * Builds the download status object and implements the controller that refuses downloads. Each
 * request replaces one stored object under the mutex, and get_result returns a copy, so a caller
 * sees the outcome of the latest request as a whole.
 */
#include "agent/download_controller.hpp"

#include "base/log.hpp"

namespace qor::agent {

json::Json download_status_object(DownloadStatus status, const std::optional<std::string>& error_message,
                                  const json::Json& version) {
  json::Json object = json::Json::object();
  object["status"] = static_cast<int>(status);
  // A missing message is written as an explicit null, so the member is there in each state.
  object["error_message"] = error_message ? json::Json(*error_message) : json::Json(nullptr);
  object["version"] = version;
  return object;
}

void UnavailableDownloadController::download_asset(const std::string& folder, const std::string& version_id) {
  log::get()->warn("Download of version {} into {} refused: {}", version_id, folder, UNAVAILABLE_MESSAGE);
  std::lock_guard lock(mutex_);
  result_ = download_status_object(DownloadStatus::FAILED, std::string(UNAVAILABLE_MESSAGE));
}

void UnavailableDownloadController::refuse_download(const std::string&, const std::string&, const std::string& reason) {
  std::lock_guard lock(mutex_);
  result_ = download_status_object(DownloadStatus::FAILED, reason);
}

// No worker runs here, so cancelling just overwrites the last result, even a FAILED one.
void UnavailableDownloadController::cancel_download() {
  std::lock_guard lock(mutex_);
  result_ = download_status_object(DownloadStatus::CANCELLED);
}

json::Json UnavailableDownloadController::get_result() {
  std::lock_guard lock(mutex_);
  return result_;
}

}  // namespace qor::agent
