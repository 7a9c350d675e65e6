#include "asset_manager/client/asset_download.hpp"

#include "asset_manager/client/asset_manager.hpp"
#include "asset_manager/client/exception_translation.hpp"
#include "asset_manager/client/response_readers.hpp"
#include "asset_manager/client/service_log.hpp"
#include "asset_manager/common/suite_info.hpp"
#include "asset_manager/common/suite_info_modifier.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "base/real_path.hpp"
#include "utils/request_stop.hpp"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <set>
#include <stdexcept>

namespace qor::assets {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Error statuses become the library's exceptions; time-outs and connection failures become
// TimeoutException "Failed to download asset {what}. Timed out".
template <class F>
auto timed_out_as(std::string_view what, F&& request) -> std::invoke_result_t<F> {
  try {
    return std::forward<F>(request)();
  } catch (const utils::HttpError& error) {
    translate_exception(error);
  } catch (const utils::TimeoutError&) {
    std::throw_with_nested(TimeoutException(fmt::format("Failed to download asset {}. Timed out", what)));
  } catch (const utils::ConnectionError&) {
    std::throw_with_nested(TimeoutException(fmt::format("Failed to download asset {}. Timed out", what)));
  }
}

// The last component of a helper path as the test tool writes it ("/" or backslash).
std::string last_component(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class AssetDownload : public std::enable_shared_from_this<AssetDownload> {
 public:
  AssetDownload(const AssetManager& manager, asio::io_context& loop, fs::path assets_dir, DownloadOptions options)
      : manager_(manager), loop_(loop), assets_dir_(std::move(assets_dir)), options_(std::move(options)) {
    report_ = options_.progress_report ? options_.progress_report : std::make_shared<DownloadProgressReport>();
  }

  void attach(const std::shared_ptr<DownloadFuture>& future) {
    future_ = future;
    future->set_operation(shared_from_this());
    future->set_canceller([weak = weak_from_this(), &loop = loop_] {
      if (const auto self = weak.lock()) {
        self->stop_requested_ = true;
        self->requests_stop_.request_stop();
      }
      asio::post(loop, [weak] {
        if (const auto self = weak.lock()) self->abort_transfers();
      });
    });
    asio::post(loop_, [weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->run();
    });
  }

 private:
  // Server requests, comparisons and deletions of each version in list order; the versions'
  // transfers then run side by side.
  void run() {
    if (stop_requested_) return;
    // A cancel ends the request under way at once, not once the server has answered it.
    const utils::RequestStopScope requests(requests_stop_.get_token());
    try {
      main_version_ = resolve();
      versions_ = {*main_version_};
      if (options_.download_dependencies) {
        const auto dependencies = manager_.list_dependencies(asset_id_of(*main_version_), main_version_->name);
        versions_.insert(versions_.end(), dependencies.begin(), dependencies.end());
      }
      report_->on_start(versions_);
      remaining_ = versions_.size();
      for (std::size_t i = 0; i < versions_.size(); ++i) {
        if (stop_requested_ || ended_) return;
        auto files = prepare_version(versions_[i]);
        if (stop_requested_ || ended_) return;
        const auto asset_dir = asset_dir_of(versions_[i]);
        transfers_.push_back(manager_.file_downloader().download_files(
            loop_, files, asset_dir, *report_, [weak = weak_from_this(), i](std::exception_ptr failure) {
              if (const auto self = weak.lock()) self->version_finished(i, failure);
            }));
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  static const Uuid& asset_id_of(const Version& version) {
    if (!version.asset.id) {
      throw ResponseDeserializationException(
          fmt::format("API response couldn't be parsed into Version: {} has no asset id", to_string(version)));
    }
    return *version.asset.id;
  }

  fs::path asset_dir_of(const Version& version) const { return get_asset_dir(version.asset.name, assets_dir_, false); }

  Version resolve() const {
    const auto& client = manager_.client();
    const std::string what = options_.version_id ? *options_.version_id : options_.asset_id->str();
    return timed_out_as(what, [&] {
      if (options_.version_id) {
        return require_record(client.get_asset_version_by_id(*options_.version_id), "version " + what);
      }
      if (!options_.version_name) {
        return require_record(client.get_latest_asset_version(*options_.asset_id),
                              "the latest version of asset " + what);
      }
      return require_record(client.get_asset_version(*options_.asset_id, *options_.version_name),
                            "version " + *options_.version_name + " of asset " + what);
    });
  }

  // Whether the download may make the asset folder match the version. With
  // overwrite_only_working_copies, only a folder that is not there yet or already holds this
  // asset's working copy may be; and a folder that leads elsewhere is refused.
  bool may_overwrite(const fs::path& asset_dir, const Version& version) const {
    if (!options_.overwrite_only_working_copies) return options_.overwrite;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(asset_dir, ec))) return options_.overwrite;
    if (!real_path::lies_within(real_path::real_location(asset_dir), real_path::real_location(assets_dir_))) {
      throw AssetManagerException(fmt::format("The asset folder {} leads out of {}: nothing is downloaded into it",
                                              path_utf8::to_utf8(asset_dir), path_utf8::to_utf8(assets_dir_)));
    }
    if (!options_.overwrite) return false;
    std::optional<std::string> owner;
    try {
      owner = load_index(asset_dir).asset_name;
    } catch (const AssetManagerException&) {
    }
    if (owner == version.asset.name) return true;
    service_logger()->warn(
        "{} is not a working copy of {}: downloading into it without overwriting or deleting anything there",
        path_utf8::to_utf8(asset_dir), version.asset.name);
    return false;
  }

  // Stores the index and the ignore file, removes what the version lacks (with overwrite) and
  // returns the entries to fetch.
  std::vector<IndexEntry> prepare_version(const Version& version) {
    service_logger()->info("Downloading asset {} into {}", version.asset.name, path_utf8::to_utf8(assets_dir_));
    report_->on_start_download_version(version);
    const auto asset_dir = asset_dir_of(version);
    const bool overwrite = may_overwrite(asset_dir, version);
    service_logger()->debug("Version URL is {}", version.url);
    std::optional<Index> index;
    std::optional<IgnoreRules> rules;
    timed_out_as(version.asset.name, [&] {
      index = manager_.get_and_store_index(version, asset_dir);
      service_logger()->debug("Index version URL is {}", index->version_url);
      rules = manager_.get_and_store_ignore_rules(*index, asset_dir, true);
    });
    Changes changes = index->find_changes(asset_dir, *rules);
    if (!overwrite) return std::move(changes.deleted);
    for (const auto& added : changes.added) {
      const auto file = asset_dir / local_path_to_relative(added);
      service_logger()->debug("Deleting {}", path_utf8::to_utf8(file));
      fs::remove(file);
      const auto folder = file.parent_path();
      if (folder != asset_dir && fs::is_empty(folder)) fs::remove(folder);
    }
    std::vector<IndexEntry> files = std::move(changes.modified);
    files.insert(files.end(), changes.deleted.begin(), changes.deleted.end());
    return files;
  }

  void version_finished(std::size_t i, std::exception_ptr failure) {
    if (ended_) return;
    if (failure) return fail(failure);
    try {
      report_->on_end_download_version(versions_[i]);
      if (versions_[i].asset.asset_type == AssetType::TVF_SUITE) rewrite_helper_paths(versions_[i]);
    } catch (...) {
      return fail(std::current_exception());
    }
    if (--remaining_ > 0) return;
    ended_ = true;
    if (const auto future = future_.lock()) future->set_result(*main_version_);
  }

  // Points the suite's helper and helped suites that were part of this download at the
  // downloaded folders.
  void rewrite_helper_paths(const Version& version) const {
    const auto suite_info = asset_dir_of(version) / "SuiteInfo";
    SuiteInfoModifier modifier(ReadWriteSuiteInfo(suite_info).get_suite_info_dict());
    std::set<std::string> downloaded;
    for (const auto& each : versions_) downloaded.insert(each.asset.name);
    const auto rewrite = [&](std::vector<std::string> paths) {
      for (auto& path : paths) {
        const auto name = last_component(path);
        if (downloaded.contains(name) && !path.starts_with("<Suite_Root>")) {
          path = path_utf8::to_utf8(assets_dir_ / path_utf8::from_utf8(name));
        }
      }
      return paths;
    };
    auto helpers = rewrite(modifier.get_helper_suites());
    auto helped = rewrite(modifier.get_helped_suites());
    modifier.update_help_suite_paths(suite_info, helpers, helped);
  }

  // The first failure ends the download; the other versions' transfers stop.
  void fail(std::exception_ptr failure) {
    if (ended_) return;
    ended_ = true;
    // Not from inside a transfer's own callback.
    asio::post(loop_, [weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->abort_transfers();
    });
    if (const auto future = future_.lock()) future->set_exception(failure);
  }

  void abort_transfers() {
    ended_ = true;
    for (const auto& transfer : transfers_) {
      if (transfer) transfer->abort();
    }
  }

  const AssetManager& manager_;
  asio::io_context& loop_;
  const fs::path assets_dir_;
  const DownloadOptions options_;
  std::shared_ptr<DownloadProgressReport> report_;
  std::weak_ptr<DownloadFuture> future_;
  std::atomic<bool> stop_requested_ = false;
  std::stop_source requests_stop_;  // of the blocking requests in run()
  bool ended_ = false;  // loop thread only
  std::optional<Version> main_version_;
  std::vector<Version> versions_;
  std::size_t remaining_ = 0;
  std::vector<std::shared_ptr<ParallelFetch>> transfers_;  // after report_: they report to it
};

}  // namespace

std::shared_ptr<DownloadFuture> start_asset_download(const AssetManager& manager, asio::io_context& loop,
                                                     const fs::path& assets_dir, DownloadOptions options) {
  if (!options.version_id && !options.asset_id) {
    throw std::invalid_argument("A download needs an asset id or a version id");
  }
  auto future = std::make_shared<DownloadFuture>();
  auto download = std::make_shared<AssetDownload>(manager, loop, assets_dir, std::move(options));
  download->attach(future);
  return future;
}

}  // namespace qor::assets
