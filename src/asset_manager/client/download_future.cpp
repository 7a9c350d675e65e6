/*
 * Settles a download handle once and passes its outcome to readers and callbacks. set_result,
 * set_exception and cancel all go through finish, where the mutex lets only the first of them
 * leave PENDING; later ones get false. Callbacks and the canceller run with the mutex released, so
 * they can call back into the handle.
 */
#include "asset_manager/client/download_future.hpp"

#include "asset_manager/common/exceptions.hpp"

namespace qor::assets {

bool DownloadFuture::done() const {
  std::lock_guard lock(mutex_);
  return state_ != State::PENDING;
}

bool DownloadFuture::cancelled() const {
  std::lock_guard lock(mutex_);
  return state_ == State::CANCELLED;
}

Version DownloadFuture::result() const {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::FINISHED: return *version_;
    case State::FAILED: std::rethrow_exception(failure_);
    case State::CANCELLED: throw AssetManagerException("Download cancelled");
    case State::PENDING: break;
  }
  throw AssetManagerException("The download has not finished");
}

std::exception_ptr DownloadFuture::exception() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void DownloadFuture::add_done_callback(Callback callback) {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::PENDING) {
      callbacks_.push_back(std::move(callback));
      return;
    }
  }
  // Reached only when the handle is done, and outside the lock: a callback that calls result()
  // takes the same non-recursive mutex.
  callback(*this);
}

bool DownloadFuture::cancel() {
  std::function<void()> canceller;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::PENDING) return false;
    // Copied under the lock, because set_canceller may replace it from another thread.
    canceller = canceller_;
  }
  // A result may arrive between the two locks; finish then returns false and the canceller is not
  // called.
  if (!finish(State::CANCELLED, std::nullopt, nullptr)) return false;
  if (canceller) canceller();
  return true;
}

bool DownloadFuture::set_result(Version version) {
  return finish(State::FINISHED, std::move(version), nullptr);
}

bool DownloadFuture::set_exception(std::exception_ptr failure) {
  return finish(State::FAILED, std::nullopt, std::move(failure));
}

void DownloadFuture::set_canceller(std::function<void()> canceller) {
  std::lock_guard lock(mutex_);
  canceller_ = std::move(canceller);
}

void DownloadFuture::set_operation(std::shared_ptr<void> operation) {
  std::lock_guard lock(mutex_);
  operation_ = std::move(operation);
}

bool DownloadFuture::finish(State state, std::optional<Version> version, std::exception_ptr failure) {
  std::vector<Callback> callbacks;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::PENDING) return false;
    state_ = state;
    version_ = std::move(version);
    failure_ = std::move(failure);
    // Taken in the same locked step as the state change, so a callback is either in this batch or
    // run by add_done_callback itself.
    callbacks.swap(callbacks_);
  }
  for (auto& callback : callbacks) callback(*this);
  return true;
}

}  // namespace qor::assets
