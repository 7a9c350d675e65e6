#pragma once
// The handle of an asynchronous download: done with a version, failed with an exception, or
// cancelled. Any thread may wait on it through callbacks, read it and cancel it. Cancelling
// takes effect at once: the handle is cancelled and its callbacks run on the cancelling thread;
// the operation behind it is told to stop and does so on its event loop.

#include "asset_manager/common/asset.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qor::assets {

class DownloadFuture {
 public:
  using Callback = std::function<void(DownloadFuture&)>;

  bool done() const;
  bool cancelled() const;
  // The version; throws the failure, or AssetManagerException "Download cancelled". Call when done.
  Version result() const;
  // The failure, or none.
  std::exception_ptr exception() const;

  // Runs once the handle is done, at once (on this thread) when it already is.
  void add_done_callback(Callback callback);
  // Cancels a handle that is not done yet; false when it was done already.
  bool cancel();

  // --- the operation's side; each returns false when the handle was already done (cancelled)
  bool set_result(Version version);
  bool set_exception(std::exception_ptr failure);
  // Called once on cancel(), from the cancelling thread: tells the operation to stop.
  void set_canceller(std::function<void()> canceller);
  // Keeps the operation alive as long as the handle (and no longer than the handle's owner
  // keeps its event loop).
  void set_operation(std::shared_ptr<void> operation);

 private:
  enum class State { PENDING, FINISHED, FAILED, CANCELLED };
  bool finish(State state, std::optional<Version> version, std::exception_ptr failure);

  mutable std::mutex mutex_;
  State state_ = State::PENDING;
  std::optional<Version> version_;
  std::exception_ptr failure_;
  std::vector<Callback> callbacks_;
  std::function<void()> canceller_;
  std::shared_ptr<void> operation_;
};

}  // namespace qor::assets
