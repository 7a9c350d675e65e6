/*
 * Runs one download at a time on an event loop owned by a worker thread. download_asset hands that
 * loop to the asset manager and keeps the future, and on_download_complete turns the future's end
 * into the status that get_result reports. stop holds mutex_ while it joins the worker, so code
 * running on the worker must not take that mutex; on_download_complete takes none. After stop,
 * start builds a fresh worker.
 */
#include "agent/asset_controller.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <stdexcept>

namespace qor::agent {

namespace asio = boost::asio;

struct AssetController::Worker {
  asio::io_context loop;
  // Keeps run() from returning while no download is queued.
  asio::executor_work_guard<asio::io_context::executor_type> work{loop.get_executor()};
  std::thread thread;
};

AssetController::AssetController(std::shared_ptr<const assets::AssetManager> asset_manager)
    : asset_manager_(std::move(asset_manager)) {
}

AssetController::~AssetController() {
  stop();
}

void AssetController::start() {
  std::lock_guard lock(mutex_);
  if (worker_ && worker_->thread.joinable()) return;
  future_.reset();
  abandoning_ = false;
  worker_ = std::make_unique<Worker>();
  std::promise<void> is_loop_running;
  auto running = is_loop_running.get_future();
  // The handler refers to a local promise, so start has to wait for it before returning.
  asio::post(worker_->loop, [&is_loop_running] { is_loop_running.set_value(); });
  worker_->thread = std::thread([&loop = worker_->loop] { loop.run(); });
  running.wait();
}

void AssetController::stop() {
  std::lock_guard lock(mutex_);
  if (!worker_ || !worker_->thread.joinable()) return;
  // A request of the download may be waiting on the worker for a slow server; the loop stops
  // only once it has returned.
  abandoning_ = true;
  // abandoning_ is already set, so a completion caused by this cancel leaves the record alone.
  if (future_) future_->cancel();
  worker_->work.reset();
  // Makes run() return without working through the handlers still queued; releasing the work guard
  // alone would wait for them.
  worker_->loop.stop();
  worker_->thread.join();
  // The abandoned download goes while its loop still exists.
  future_.reset();
}

void AssetController::download_asset(const std::string& assets_dir, const std::string& version_id) {
  if (result_.get_status() == DownloadStatus::IN_PROGRESS) return;
  // Set before the download starts, so that a quick completion is not overwritten by IN_PROGRESS.
  result_.update_status(DownloadStatus::IN_PROGRESS);
  std::shared_ptr<assets::DownloadFuture> future;
  try {
    std::lock_guard lock(mutex_);
    if (!worker_ || !worker_->thread.joinable()) throw std::runtime_error("The download controller is not running");
    // The server chose the folder: what is there and is not this asset's working copy is set aside.
    future = asset_manager_->download_asset_async(worker_->loop, assets_dir,
                                                  {.version_id = version_id, .set_aside_foreign_folders = true});
    future_ = future;
  } catch (...) {
    // A failure to start goes into the record, not to the caller.
    result_.update_status(DownloadStatus::FAILED, std::current_exception());
    return;
  }
  future->add_done_callback([this](assets::DownloadFuture& done) { on_download_complete(done); });
}

// A refusal leaves the record of a running download untouched.
void AssetController::refuse_download(const std::string&, const std::string&, const std::string& reason) {
  if (result_.get_status() == DownloadStatus::IN_PROGRESS) return;
  result_.update_status(DownloadStatus::FAILED, std::make_exception_ptr(std::runtime_error(reason)));
}

void AssetController::on_download_complete(assets::DownloadFuture& future) {
  if (abandoning_) return;
  if (future.cancelled()) return result_.update_status(DownloadStatus::CANCELLED);
  if (const auto failure = future.exception()) return result_.update_status(DownloadStatus::FAILED, failure);
  result_.update_status(DownloadStatus::COMPLETED, nullptr, future.result());
}

void AssetController::cancel_download() {
  std::shared_ptr<assets::DownloadFuture> future;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps the future alive if stop drops future_ meanwhile, and lets cancel run without
    // the mutex.
    future = future_;
  }
  if (future) future->cancel();
  // Reported even when there is no future to cancel.
  result_.update_status(DownloadStatus::CANCELLED);
}

json::Json AssetController::get_result() {
  return result_.to_dict();
}

}  // namespace qor::agent
