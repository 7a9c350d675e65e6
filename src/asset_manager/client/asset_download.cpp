#include "asset_manager/client/asset_download.hpp"

#include "asset_manager/client/asset_manager.hpp"
#include "asset_manager/client/exception_translation.hpp"
#include "asset_manager/client/response_readers.hpp"
#include "asset_manager/client/service_log.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/records.hpp"
#include "asset_manager/common/suite_info.hpp"
#include "asset_manager/common/suite_info_modifier.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/beneath_tree.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "utils/request_stop.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <ctime>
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

// A free name beside path that says it was kept: "Mine (kept 2026-12-18 09.30.12).suite", with
// " 2", " 3" ... before the closing parenthesis when that is taken too.
fs::path kept_name_beside(const fs::path& path) {
  const std::string when = fmt::format("{:%Y-%m-%d %H.%M.%S}", fmt::localtime(std::time(nullptr)));
  const std::string stem = path_utf8::to_utf8(path.stem());
  const std::string extension = path_utf8::to_utf8(path.extension());
  for (int number = 1;; ++number) {
    const std::string count = number == 1 ? "" : " " + std::to_string(number);
    fs::path kept = path.parent_path() / path_utf8::from_utf8(stem + " (kept " + when + count + ")" + extension);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(kept, ec))) return kept;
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
        transfers_.push_back(manager_.file_downloader().download_files(
            loop_, files, folders_[i], *report_, [weak = weak_from_this(), i](std::exception_ptr failure) {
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

  // With set_aside_foreign_folders: an asset folder that holds something but is not this
  // asset's working copy, or that is a link, is renamed beside itself first, so that the
  // download fills a new folder and nothing of the tester's is replaced or deleted.
  void set_aside_if_foreign(const fs::path& asset_dir, const Version& version) const {
    if (!options_.set_aside_foreign_folders) return;
    std::error_code ec;
    const auto status = fs::symlink_status(asset_dir, ec);
    if (!fs::exists(status)) return;
    if (fs::is_directory(status)) {
      if (fs::is_empty(asset_dir, ec) && !ec) return;
      std::optional<std::string> owner;
      try {
        owner = load_index(asset_dir).asset_name;
      } catch (const AssetManagerException&) {
      }
      if (owner == version.asset.name) return;
    }
    const fs::path kept = kept_name_beside(asset_dir);
    fs::rename(asset_dir, kept);
    service_logger()->warn(
        "{} is not a working copy of {}: it is kept as {}, and the version is downloaded into {} anew",
        path_utf8::to_utf8(asset_dir), version.asset.name, path_utf8::to_utf8(kept), path_utf8::to_utf8(asset_dir));
  }

  // The asset folder, made when missing. A download someone else asked for opens it without
  // following a link (one there was set aside); the tester's own downloads go where a link of
  // theirs leads.
  std::shared_ptr<const beneath::Tree> open_asset_folder(const fs::path& asset_dir) const {
    if (!options_.set_aside_foreign_folders) {
      fs::create_directories(asset_dir);
      return std::make_shared<const beneath::Tree>(beneath::Tree::open(asset_dir));
    }
    const beneath::Handle assets = beneath::open_folder(assets_dir_);
    return std::make_shared<const beneath::Tree>(beneath::make_folder(assets, asset_dir.filename()), asset_dir);
  }

  // The ignore rules: the index's ignore file fetched and stored (hidden), else the folder's own.
  IgnoreRules store_ignore_rules(const beneath::Tree& folder, const Index& index) const {
    const fs::path name(VAM_IGNORE_FILE_NAME);
    std::string bytes;
    if (index.get_ignore_rules_entry()) {
      bytes = manager_.file_downloader().get_ignore_rules(index);
      folder.replace_file(name, bytes);
      hide_file_or_dir(folder.shown() / name);
    } else if (folder.status(name).kind == beneath::Kind::file) {
      bytes = folder.read_file(name);
    } else {
      throw AssetManagerException(fmt::format("No ignore rules for {}: version {} has no {} file and the folder none",
                                              path_utf8::to_utf8(folder.shown()), index.version_url,
                                              VAM_IGNORE_FILE_NAME));
    }
    return IgnoreRules::read_vam_ignore_text(bytes);
  }

  // Stores the index and the ignore file, removes what the version lacks (with overwrite) and
  // returns the entries to fetch. Everything it writes or deletes lies beneath the asset folder,
  // reached without following a link.
  std::vector<IndexEntry> prepare_version(const Version& version) {
    service_logger()->info("Downloading asset {} into {}", version.asset.name, path_utf8::to_utf8(assets_dir_));
    report_->on_start_download_version(version);
    const auto asset_dir = asset_dir_of(version);
    set_aside_if_foreign(asset_dir, version);
    const auto folder = open_asset_folder(asset_dir);
    folders_.push_back(folder);
    service_logger()->debug("Version URL is {}", version.url);
    std::optional<Index> index;
    std::optional<IgnoreRules> rules;
    timed_out_as(version.asset.name, [&] {
      index = manager_.get_index_of(version);
      const fs::path vam(VAM_DIR_NAME);
      const bool vam_was_there = folder->status(vam).kind == beneath::Kind::folder;
      folder->replace_file(vam / INDEX_FILE_NAME, write_record(*index));
      if (!vam_was_there) hide_file_or_dir(folder->shown() / vam);
      service_logger()->debug("Index version URL is {}", index->version_url);
      rules = store_ignore_rules(*folder, *index);
    });
    Changes changes = index->find_changes(asset_dir, *rules);
    if (!options_.overwrite) return std::move(changes.deleted);
    for (const auto& added : changes.added) {
      const auto file = local_path_to_relative(added);
      service_logger()->debug("Deleting {}", path_utf8::to_utf8(asset_dir / file));
      folder->remove_file(file);
      if (file.has_parent_path()) folder->remove_empty_folder(file.parent_path());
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
      if (versions_[i].asset.asset_type == AssetType::TVF_SUITE) rewrite_helper_paths(i);
    } catch (...) {
      return fail(std::current_exception());
    }
    if (--remaining_ > 0) return;
    ended_ = true;
    if (const auto future = future_.lock()) future->set_result(*main_version_);
  }

  // Points the suite's helper and helped suites that were part of this download at the
  // downloaded folders.
  void rewrite_helper_paths(std::size_t i) const {
    const beneath::Tree& folder = *folders_[i];
    const fs::path name(SUITE_INFO_FILE_NAME);
    // A file that is missing or no regular file gets the reader's own failure.
    const bool readable = folder.status(name).kind == beneath::Kind::file;
    SuiteInfoModifier modifier(ReadWriteSuiteInfo(folder.shown() / name)
                                   .get_suite_info_dict(readable ? std::optional(folder.read_file(name)) : std::nullopt));
    std::set<std::string> downloaded;
    for (const auto& each : versions_) downloaded.insert(each.asset.name);
    const auto rewrite = [&](std::vector<std::string> paths) {
      for (auto& path : paths) {
        const auto helper = last_component(path);
        if (downloaded.contains(helper) && !path.starts_with("<Suite_Root>")) {
          path = path_utf8::to_utf8(assets_dir_ / path_utf8::from_utf8(helper));
        }
      }
      return paths;
    };
    auto helpers = rewrite(modifier.get_helper_suites());
    auto helped = rewrite(modifier.get_helped_suites());
    folder.replace_file(name, modifier.updated_text(helpers, helped));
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
  std::vector<std::shared_ptr<const beneath::Tree>> folders_;  // of versions_, as each is prepared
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
