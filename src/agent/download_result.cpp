/*
 * Keeps status, failure and version consistent by writing and reading them under one mutex, so a
 * reader cannot see a new status beside an old version.
 */
#include "agent/download_result.hpp"

#include "asset_manager/common/records.hpp"
#include "base/exception_chain.hpp"

namespace qor::agent {

DownloadStatus DownloadResult::get_status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void DownloadResult::update_status(DownloadStatus status, std::exception_ptr exception,
                                   std::optional<assets::Version> version) {
  std::lock_guard lock(mutex_);
  status_ = status;
  exception_ = std::move(exception);
  version_ = std::move(version);
}

json::Json DownloadResult::to_dict() const {
  std::lock_guard lock(mutex_);
  std::optional<std::string> message;
  // The message is drawn from the stored exception at each read; without an exception it stays
  // null.
  if (exception_) message = exception_message(exception_);
  return download_status_object(status_, message, version_ ? assets::record_to_json(*version_) : json::Json(nullptr));
}

}  // namespace qor::agent
