/*
 * Implements the client-side operations on versioned assets and on the local folders that hold
 * working copies of them. Simple operations log and forward one request to client_. Working-copy
 * operations find the folder from the asset's name on the server, compare it with an index, upload
 * an archive of the changes and then store the index of the resulting version. Those steps share
 * state on disk, the stored index and ignore file, so their order matters. Downloads run on an
 * event loop, either the caller's or one that the blocking call drives itself.
 */
#include "asset_manager/client/asset_manager.hpp"

#include "asset_manager/client/asset_manager_retry_policy.hpp"
#include "asset_manager/client/exception_translation.hpp"
#include "asset_manager/client/response_readers.hpp"
#include "asset_manager/client/service_log.hpp"
#include "asset_manager/client/upload_archive.hpp"
#include "asset_manager/common/records.hpp"
#include "asset_manager/common/suite_info_modifier.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <iterator>
#include <set>

namespace qor::assets {
namespace {

// Messages and log lines take paths as UTF-8 text, whatever the platform's native path encoding
// is.
std::string shown(const std::filesystem::path& path) {
  return path_utf8::to_utf8(path);
}

// Checks the optional id before dereferencing it, so a version record without an asset id becomes
// a parse error that names the version. The result refers into the given version and is valid only
// as long as that object lives.
const Uuid& asset_id_of(const Version& version) {
  if (!version.asset.id) {
    throw ResponseDeserializationException(
        fmt::format("API response couldn't be parsed into Version: {} has no asset id", to_string(version)));
  }
  return *version.asset.id;
}

// What a request was for, as the error about a missing record names it.
std::string asset_named(const Uuid& asset_id) {
  return "asset " + asset_id.str();
}
std::string latest_version_of(const Uuid& asset_id) {
  return "the latest version of asset " + asset_id.str();
}

// A std::set iterates in ascending order without duplicates, so the lists in a report come out
// sorted and repeatable: names inserted as "b", "a", "b" give "a", "b".
std::vector<std::string> as_vector(const std::set<std::string>& names) {
  return {names.begin(), names.end()};
}

// The retry policy, extra headers, sleep function and timeout are fixed here for the whole life of
// the session. Both client_ and file_downloader_ use this one session, so a change here affects
// plain requests and file downloads alike.
std::unique_ptr<utils::HttpSession> make_session(const AssetManagerConfig& config, utils::SleepFunction sleep) {
  utils::SessionOptions options;
  options.max_retries = std::make_shared<AssetManagerRetryPolicy>(config.max_retries);
  options.default_headers = config.extra_headers;
  options.sleep = std::move(sleep);
  options.timeout = config.rest_timeout;
  return utils::create_requests_session(config.verify_ssl_cert, config.ssl_certificate, std::move(options));
}

}  // namespace

// The later initialisers read config_, because the parameter config has been moved from by then,
// and two of them dereference requests_session_. C++ initialises members in the order the class
// declares them, not in the order of this list, so the class must declare config_ first and
// requests_session_ before client_ and file_downloader_. The two waiting hooks go to different
// places: sleep to the session, retry_wait to the file downloader.
AssetManager::AssetManager(AssetManagerConfig config, utils::SleepFunction sleep, RetryWait retry_wait)
    : config_(std::move(config)),
      requests_session_(make_session(config_, std::move(sleep))),
      client_(config_, *requests_session_),
      file_downloader_(config_, *requests_session_, std::move(retry_wait)) {
}

// --- forwarding operations

std::optional<Asset> AssetManager::get_asset(const Uuid& asset_id) const {
  // The request runs inside the lambda so that an exception from it passes through
  // translate_exceptions before reaching the caller. An empty optional is handed back as it is;
  // turning a missing record into an error is left to the operations that need one.
  return translate_exceptions([&] {
    service_logger()->info("Getting asset {}", asset_id.str());
    return client_.get_asset(asset_id);
  });
}

std::vector<Asset> AssetManager::list_assets(bool include_archived, const std::optional<std::string>& asset_name,
                                             const std::optional<std::string>& asset_type_name, SuiteType suite_type,
                                             const Uuid& space_id, bool include_global_space) const {
  return translate_exceptions([&] {
    service_logger()->info("Listing assets");
    return client_.list_assets(include_archived, asset_name, asset_type_name, suite_type, space_id,
                               include_global_space);
  });
}

void AssetManager::delete_asset(const Uuid& asset_id) const {
  translate_exceptions([&] { client_.delete_asset(asset_id); });
}

std::optional<Lock> AssetManager::get_asset_lock_details(const Uuid& asset_id) const {
  return translate_exceptions([&] {
    service_logger()->info("Getting lock details for asset {}", asset_id.str());
    return client_.get_asset_lock_details(asset_id);
  });
}

std::vector<Version> AssetManager::list_asset_versions(const Uuid& asset_id) const {
  return translate_exceptions([&] {
    service_logger()->info("Listing available versions for asset {}", asset_id.str());
    return client_.list_asset_versions(asset_id);
  });
}

std::optional<Version> AssetManager::publish_asset_version(const Uuid& asset_id, const std::string& version_name,
                                                           std::string_view existing_version_name) const {
  return translate_exceptions([&] {
    service_logger()->info("Publishing version {} of asset {}", version_name, asset_id.str());
    // The client takes the existing version before the new name, the reverse of this method's
    // parameters: version_name "2.0" with existing_version_name "1.5" is passed on as "1.5",
    // "2.0".
    return client_.publish_version(asset_id, existing_version_name, version_name);
  });
}

std::optional<Version> AssetManager::get_latest_asset_version(const Uuid& asset_id) const {
  return translate_exceptions([&] {
    service_logger()->info("Getting latest version of asset {}", asset_id.str());
    return client_.get_latest_asset_version(asset_id);
  });
}

std::optional<VersionDependency> AssetManager::create_dependency(const Uuid& asset_id, const std::string& version_name,
                                                                 const Uuid& depends_on_asset,
                                                                 const std::string& depends_on_version) const {
  return translate_exceptions([&] {
    service_logger()->info("Creating dependency between asset {}, version {}, and asset {}, version {}", asset_id.str(),
                           version_name, depends_on_asset.str(), depends_on_version);
    return client_.create_dependency(asset_id, version_name, depends_on_asset, depends_on_version);
  });
}

void AssetManager::delete_dependency(const Uuid& asset_id, const std::string& version_name,
                                     const Uuid& depends_on_asset, const std::string& depends_on_version) const {
  translate_exceptions([&] {
    service_logger()->info("Deleting dependency between asset {}, version {}, and asset {}, version {}", asset_id.str(),
                           version_name, depends_on_asset.str(), depends_on_version);
    client_.delete_dependency(asset_id, version_name, depends_on_asset, depends_on_version);
  });
}

std::vector<Version> AssetManager::list_dependants(const Uuid& asset_id, const std::string& version_name) const {
  return translate_exceptions([&] {
    service_logger()->info("Listing dependants for asset {}, version {}", asset_id.str(), version_name);
    return client_.list_dependants(asset_id, version_name);
  });
}

std::vector<Version> AssetManager::list_dependencies(const Uuid& asset_id, const std::string& version_name) const {
  return translate_exceptions([&] {
    service_logger()->info("Listing dependencies for asset {}, version {}", asset_id.str(), version_name);
    return client_.list_dependencies(asset_id, version_name);
  });
}

std::optional<Version> AssetManager::get_asset_version(const Uuid& asset_id, const std::string& version_name) const {
  return translate_exceptions([&] {
    service_logger()->info("Getting asset {} version {}", asset_id.str(), version_name);
    return client_.get_asset_version(asset_id, version_name);
  });
}

std::optional<Asset> AssetManager::archive_asset(const Uuid& asset_id) const {
  return translate_exceptions([&] {
    service_logger()->info("Archiving asset {}", asset_id.str());
    // Archiving and unarchiving are the same request; the flag is true here and false in
    // unarchive_asset.
    return client_.update_asset(asset_id, true);
  });
}

std::optional<Asset> AssetManager::unarchive_asset(const Uuid& asset_id) const {
  return translate_exceptions([&] {
    service_logger()->info("Unarchiving asset {}", asset_id.str());
    return client_.update_asset(asset_id, false);
  });
}

// This method and the three after it call the client without translate_exceptions, so callers see
// the client's exceptions unchanged. Wrapping them would change which types existing handlers have
// to catch.
json::Json AssetManager::ping() const {
  return client_.ping();
}

std::string AssetManager::get_latest_version_file(const Uuid& asset_id, std::string_view file_path) const {
  return client_.get_latest_version_file(asset_id, file_path);
}

std::vector<Script> AssetManager::get_latest_version_scripts(const Uuid& asset_id) const {
  return client_.get_latest_version_scripts(asset_id);
}

utils::HttpResponse AssetManager::get_features(std::string_view asset_uuid) const {
  return client_.list_features(asset_uuid);
}

// --- working-copy bookkeeping that talks to the server

Index AssetManager::get_index_of(const Version& version) const {
  Index index =
      require_record(client_.get_index(asset_id_of(version), version.name), "the index of version " + version.url);
  // The index is requested by asset id and version name, so its own URL is compared with the
  // version's before anyone relies on it. Without this check, an index of another version could be
  // stored and later changes calculated against the wrong file list.
  if (index.version_url != version.url) {
    throw AssetManagerException(
        fmt::format("The index of version {} describes version {}", version.url, index.version_url));
  }
  return index;
}

// The index is fetched and checked before the folder is touched, so a failed request or a
// mismatched index leaves the previously stored one in place. The directory has to exist before
// store_index writes into it.
Index AssetManager::get_and_store_index(const Version& version, const std::filesystem::path& path) const {
  Index index = get_index_of(version);
  const auto vam_dir = ensure_vam_dir(path);
  service_logger()->debug("Storing index.json for version {} in {}", version.url, shown(vam_dir));
  store_index(path, index);
  return index;
}

// Chooses between the server's ignore file and the local one. The server's is fetched when the
// version has one and either the folder has none or overwrite is true. Otherwise the local file is
// read, which includes the case where overwrite is true but the version has no such file. With
// neither present it throws, because changes can't be calculated without rules.
IgnoreRules AssetManager::get_and_store_ignore_rules(const Index& index, const std::filesystem::path& path,
                                                     bool overwrite) const {
  const auto local_file = path / VAM_IGNORE_FILE_NAME;
  const bool local_exists = std::filesystem::exists(local_file);
  const bool on_server = index.get_ignore_rules_entry().has_value();
  std::string bytes;
  if ((!local_exists || overwrite) && on_server) {
    bytes = file_downloader_.get_ignore_rules(index);
    // The bytes are written as received and the same bytes are parsed below, so the rules returned
    // match the file on disk. The write comes first, so a parse error leaves the new file stored.
    store_ignore_file(path, bytes);
  } else if (local_exists) {
    bytes = read_file_bytes(local_file);
  } else {
    throw AssetManagerException(fmt::format("No ignore rules for {}: version {} has no {} file and the folder none",
                                            shown(path), index.version_url, VAM_IGNORE_FILE_NAME));
  }
  return IgnoreRules::read_vam_ignore_text(bytes);
}

// Compares the folder with the latest version on the server, not with the version the folder was
// last synchronised to. As a side effect the stored index is replaced by the latest one, so a
// caller that needs the folder's earlier version must read it first. Passing false for overwrite
// keeps local edits to the ignore file in force.
Changes AssetManager::calculate_changes(const Uuid& asset_id, const std::filesystem::path& asset_dir) const {
  const Version latest = require_record(client_.get_latest_asset_version(asset_id), latest_version_of(asset_id));
  const Index index = get_and_store_index(latest, asset_dir);
  const IgnoreRules rules = get_and_store_ignore_rules(index, asset_dir, false);
  return index.find_changes(asset_dir, rules);
}

// Shared tail of both save operations. The callback receives the paths of the stored changes and
// of the archive, sends them, and returns the optional version the server answered with. It must
// be finished with the archive when it returns, since the archive's guard ends right after the
// call.
template <class Upload>
Version AssetManager::upload_changes(const std::filesystem::path& asset_dir, const Changes& changes,
                                     Upload&& upload) const {
  const auto changes_path = store_changes(asset_dir, changes);
  std::optional<Version> version;
  {
    const auto tar_path = create_changes_tar(asset_dir, changes);
    // The guard's destructor runs at the end of this block, also when the upload throws, and
    // before the index request below. The optional version is declared outside the block so that
    // it survives it.
    ArchiveRemover remove_archive(tar_path);
    version = upload(changes_path, tar_path);
  }
  Version saved = require_record(std::move(version), "the upload from " + shown(asset_dir));
  // The upload produced a new version, so its index replaces the one stored during the change
  // calculation. If this request fails the version already exists on the server, although the
  // caller gets an exception.
  get_and_store_index(saved, asset_dir);
  return saved;
}

// --- working-copy operations

Version AssetManager::create_asset(const std::filesystem::path& asset_dir, const IgnoreRules& ignore_rules,
                                   const std::string& version_name, AssetType asset_type,
                                   const std::optional<std::string>& asset_name_override, const Uuid& space_id) const {
  return translate_exceptions([&] {
    std::error_code error;
    // The error_code overload returns false instead of throwing, so a missing path, a plain file
    // and an unreadable path all end in the same message.
    if (!std::filesystem::is_directory(asset_dir, error)) {
      throw AssetManagerException(fmt::format("{} is not a directory", shown(asset_dir)));
    }
    // An override wins even when it is an empty string: it doesn't fall back to the folder name,
    // and the empty check below rejects it.
    const std::string name = asset_name_override ? *asset_name_override : folder_name(asset_dir);
    check_asset_name(name);
    if (name.empty()) throw IllegalAssetNameException("An asset name is empty");
    service_logger()->info("Creating asset {} in directory {}", name, shown(asset_dir));

    // The ignore rules are written to the folder before the archive is packed, so the folder being
    // packed already holds them. They stay there if the creation request fails later.
    ensure_vam_dir(asset_dir);
    store_ignore_rules(asset_dir, ignore_rules);
    std::optional<Version> created;
    {
      const auto tar_path = create_tar(asset_dir, ignore_rules);
      ArchiveRemover remove_archive(tar_path);
      // Read while the archive's guard is active, so an exception from reading the dependencies
      // also ends the guard's scope.
      const auto dependencies = get_dependencies(asset_type, asset_dir);
      created = client_.create_asset(name, version_name, asset_type, dependencies, tar_path, space_id);
    }
    Version version = require_record(std::move(created), "the new asset " + name);
    service_logger()->info("Created asset {}, version URL={}", name, version.url);
    get_and_store_index(version, asset_dir);
    return version;
  });
}

Version AssetManager::save_asset(const Uuid& asset_id, const std::filesystem::path& assets_dir) const {
  return translate_exceptions([&] {
    const Asset asset = require_record(client_.get_asset(asset_id), asset_named(asset_id));
    service_logger()->info("Saving changes to asset {} in {}", asset.name, shown(assets_dir));
    const auto asset_dir = get_asset_dir(asset.name, assets_dir);
    const Changes changes = calculate_changes(asset_id, asset_dir);
    // The lambda captures by reference, which works because upload_changes calls it before
    // returning and doesn't keep it.
    return upload_changes(asset_dir, changes, [&](const auto& changes_path, const auto& tar_path) {
      return client_.save_asset(asset_id, changes_path, tar_path);
    });
  });
}

Version AssetManager::save_and_publish_new_asset_version(const Uuid& asset_id, const std::filesystem::path& assets_dir,
                                                         const std::string& version_name) const {
  return translate_exceptions([&] {
    const Asset asset = require_record(client_.get_asset(asset_id), asset_named(asset_id));
    service_logger()->info("Saving changes to asset {} in {}", asset.name, shown(assets_dir));
    const auto asset_dir = get_asset_dir(asset.name, assets_dir);
    // Read before the change calculation replaces the stored index.
    const std::string current_version = get_current_client_version(asset_dir);
    // From here on the stored index describes the server's latest version. If the folder was at
    // version 3 and the server is at 5, current_version still refers to 3 and is what the request
    // below sends.
    const Changes changes = calculate_changes(asset_id, asset_dir);
    const auto dependencies = get_dependencies(asset.asset_type, asset_dir);
    return upload_changes(asset_dir, changes, [&](const auto& changes_path, const auto& tar_path) {
      return client_.save_and_publish_new_asset_version(asset_id, current_version, version_name, dependencies,
                                                        changes_path, tar_path);
    });
  });
}

std::optional<Lock> AssetManager::lock_asset(const Uuid& asset_id, const std::filesystem::path& assets_dir) const {
  return translate_exceptions([&] {
    const Asset asset = require_record(client_.get_asset(asset_id), asset_named(asset_id));
    const auto asset_dir = get_asset_dir(asset.name, assets_dir);
    service_logger()->info("Locking asset {} in {}", asset.name, shown(asset_dir));
    // The request carries the version recorded in the folder, so the folder must already be a
    // working copy. Locking leaves the stored index as it was.
    const std::string current_version = get_current_client_version(asset_dir);
    service_logger()->debug("Current client version URL is {}", current_version);
    return client_.lock_asset(asset_id, current_version);
  });
}

void AssetManager::unlock_asset(const Uuid& asset_id, const std::filesystem::path& assets_dir) const {
  translate_exceptions([&] {
    const Asset asset = require_record(client_.get_asset(asset_id), asset_named(asset_id));
    const auto asset_dir = get_asset_dir(asset.name, assets_dir);
    service_logger()->info("Unlocking asset {} in {}", asset.name, shown(assets_dir));
    // The lock is released first and the index refreshed afterwards. If fetching the latest
    // version or its index fails, the caller gets an exception although the unlock request has
    // already gone through.
    client_.unlock_asset(asset_id);
    get_and_store_index(require_record(client_.get_latest_asset_version(asset_id), latest_version_of(asset_id)),
                        asset_dir);
  });
}

ChangeReport AssetManager::report_changes(const Uuid& asset_id, const std::filesystem::path& assets_dir) const {
  return translate_exceptions([&] {
    const Asset asset = require_record(client_.get_asset(asset_id), asset_named(asset_id));
    service_logger()->info("Reporting changes to asset {} in directory {}", asset.name, shown(assets_dir));
    const auto asset_dir = get_asset_dir(asset.name, assets_dir);
    const Version latest = require_record(client_.get_latest_asset_version(asset_id), latest_version_of(asset_id));
    // Requests the index directly instead of through calculate_changes, so reporting doesn't
    // replace the stored index and the folder keeps its record of the version it came from. The
    // folder can still gain an ignore file on the next line if it has none.
    const Index index = require_record(client_.get_index(asset_id, latest.name), "the index of version " + latest.url);
    const IgnoreRules rules = get_and_store_ignore_rules(index, asset_dir, false);
    return make_change_report(index.find_changes(asset_dir, rules));
  });
}

DependencyReport AssetManager::check_dependencies(const Uuid& asset_id, const std::string& version_name,
                                                  const std::filesystem::path& assets_dir) const {
  return translate_exceptions([&] {
    service_logger()->info("Checking dependencies for asset {}, version {}", asset_id.str(), version_name);
    std::set<std::string> existing;
    // Dependencies are compared by asset name, without regard to version, so two dependencies on
    // versions of the same asset count once.
    for (const auto& version : client_.list_dependencies(asset_id, version_name)) existing.insert(version.asset.name);
    const Version version = require_record(client_.get_asset_version(asset_id, version_name),
                                           fmt::format("version {} of asset {}", version_name, asset_id.str()));
    std::set<std::string> required;
    std::set<std::string> missing;
    std::set<std::string> extra;
    // Only test-tool suites declare their dependencies (in "SuiteInfo").
    if (version.asset.asset_type == AssetType::TVF_SUITE) {
      const auto names = get_helper_suite_names(get_asset_dir(version.asset.name, assets_dir, false));
      required.insert(names.begin(), names.end());
      // std::set_difference needs both ranges sorted, which the sets guarantee. With existing {A,
      // B} and required {B, C}, missing becomes {C} and extra becomes {A}. For other asset types
      // this block is skipped and the report lists the existing names with the other three lists
      // empty.
      std::set_difference(required.begin(), required.end(), existing.begin(), existing.end(),
                          std::inserter(missing, missing.end()));
      std::set_difference(existing.begin(), existing.end(), required.begin(), required.end(),
                          std::inserter(extra, extra.end()));
    }
    return DependencyReport{{"existing_asset_dependencies", as_vector(existing)},
                            {"required_asset_dependencies", as_vector(required)},
                            {"missing_asset_dependencies", as_vector(missing)},
                            {"extra_asset_dependencies", as_vector(extra)}};
  });
}

// Turns an AssetManagerException, such as one raised while locating the folder or reading its
// version, into an empty result. Exceptions of unrelated types still reach the caller.
std::optional<std::string> AssetManager::get_current_version(std::string_view asset_name,
                                                             const std::filesystem::path& assets_dir) const {
  try {
    return get_current_client_version(get_asset_dir(asset_name, assets_dir));
  } catch (const AssetManagerException&) {
    return std::nullopt;
  }
}

// --- downloads

Version AssetManager::download_asset(const std::filesystem::path& assets_dir, DownloadOptions options) const {
  return translate_exceptions([&] {
    // Declared before the future and the stop callback, so it is destroyed after both, as the
    // download handle requires.
    boost::asio::io_context loop;
    // Copied out first, because options is moved into the download on the next line.
    const std::stop_token stop = options.stop;
    const auto future = download_asset_async(loop, assets_dir, std::move(options));
    // If a stop was already requested, the callback runs right here, in the constructor; otherwise
    // it runs on the thread that requests the stop. Its destructor waits for a callback running on
    // another thread, and it is destroyed before the future it refers to.
    const std::stop_callback cancel_on_stop(stop, [&future] { future->cancel(); });
    // Running one handler at a time lets the loop end as soon as the future is done, even if other
    // work is still queued. run_one returns 0 when the loop has no work left or was stopped, which
    // would otherwise make this spin forever.
    while (!future->done() && loop.run_one() > 0) {
    }
    if (!future->done()) throw AssetManagerException("The download stopped before it was complete");
    try {
      return future->result();
    } catch (const utils::TimeoutError&) {
      // Throwing with the original nested keeps the cause available to a handler that unwraps it,
      // while callers can catch TimeoutException.
      std::throw_with_nested(TimeoutException("Failed to download asset. Timed out"));
    }
  });
}

// Work advances only while the caller runs the loop. There is no translate_exceptions here, so
// errors thrown while starting, such as std::invalid_argument for options without an id, arrive
// untranslated.
std::shared_ptr<DownloadFuture> AssetManager::download_asset_async(boost::asio::io_context& loop,
                                                                   const std::filesystem::path& assets_dir,
                                                                   DownloadOptions options) const {
  return start_asset_download(*this, loop, assets_dir, std::move(options));
}

}  // namespace qor::assets
