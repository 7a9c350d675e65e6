#pragma once
// The one object through which the program uses the asset store: it forwards requests to the
// REST client and keeps each working copy's metadata (stored index, ignore file, change set,
// upload archives) in step with the server. One per login, shared by every thread of the
// program: it holds no mutable state besides its HTTP session.
//
// Operations marked "translated" turn transport failures, time-outs and error statuses into the
// library's exceptions (translate_exceptions); the others report the HTTP layer's failures as
// they are. The forwarding operations that return one record return none when the server's
// success answer holds none (status 204); an operation that needs a record to go on throws
// ResponseDeserializationException naming what was missing.

#include "asset_manager/client/asset_download.hpp"
#include "asset_manager/client/asset_manager_client.hpp"
#include "asset_manager/client/asset_manager_config.hpp"
#include "asset_manager/client/file_downloader.hpp"
#include "asset_manager/client/working_copy_metadata.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/ignore_rules.hpp"
#include "utils/http_session.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor::assets {

// {"existing_asset_dependencies", "required_asset_dependencies", "missing_asset_dependencies",
// "extra_asset_dependencies"}, each a sorted list of asset names.
using DependencyReport = std::map<std::string, std::vector<std::string>>;

class AssetManager {
 public:
  // Builds the HTTP session (the configuration's TLS settings, AssetManagerRetryPolicy with
  // max_retries, extra_headers as default headers). `sleep` makes the retry waits; tests pass a
  // recorder; `retry_wait` gives the waits between attempts of a downloaded file. Throws
  // utils::SslError for a bad certificate text.
  explicit AssetManager(AssetManagerConfig config, utils::SleepFunction sleep = utils::real_sleep,
                        RetryWait retry_wait = jittered_exponential_wait);
  AssetManager(const AssetManager&) = delete;
  AssetManager& operator=(const AssetManager&) = delete;

  const AssetManagerConfig& config() const { return config_; }
  const utils::HttpSession& requests_session() const { return *requests_session_; }
  const AssetManagerClient& client() const { return client_; }
  const FileDownloader& file_downloader() const { return file_downloader_; }

  // --- forwarding operations (translated unless said otherwise)
  std::optional<Asset> get_asset(const Uuid& asset_id) const;
  std::vector<Asset> list_assets(bool include_archived = false,
                                 const std::optional<std::string>& asset_name = std::nullopt,
                                 const std::optional<std::string>& asset_type_name = std::nullopt,
                                 SuiteType suite_type = SuiteType::VAM, const Uuid& space_id = Uuid(GLOBAL_SPACE_ID),
                                 bool include_global_space = false) const;
  void delete_asset(const Uuid& asset_id) const;
  std::optional<Lock> get_asset_lock_details(const Uuid& asset_id) const;
  std::vector<Version> list_asset_versions(const Uuid& asset_id) const;
  // Publishes the version named existing_version_name under the name version_name.
  std::optional<Version> publish_asset_version(const Uuid& asset_id, const std::string& version_name,
                                               std::string_view existing_version_name = UNPUBLISHED_VERSION_NAME) const;
  std::optional<Version> get_latest_asset_version(const Uuid& asset_id) const;
  std::optional<VersionDependency> create_dependency(const Uuid& asset_id, const std::string& version_name,
                                                     const Uuid& depends_on_asset,
                                                     const std::string& depends_on_version) const;
  void delete_dependency(const Uuid& asset_id, const std::string& version_name, const Uuid& depends_on_asset,
                         const std::string& depends_on_version) const;
  std::vector<Version> list_dependants(const Uuid& asset_id, const std::string& version_name) const;
  std::vector<Version> list_dependencies(const Uuid& asset_id, const std::string& version_name) const;
  std::optional<Version> get_asset_version(const Uuid& asset_id, const std::string& version_name) const;
  std::optional<Asset> archive_asset(const Uuid& asset_id) const;
  std::optional<Asset> unarchive_asset(const Uuid& asset_id) const;
  // Not translated.
  json::Json ping() const;
  std::string get_latest_version_file(const Uuid& asset_id, std::string_view file_path) const;
  std::vector<Script> get_latest_version_scripts(const Uuid& asset_id) const;
  utils::HttpResponse get_features(std::string_view asset_uuid) const;

  // --- working-copy operations (translated)

  // Uploads the folder as the first version of a new asset named after it (or
  // asset_name_override): writes ".vamignore" from the rules (it travels in the archive),
  // declares the helper suites of a test-tool suite as dependencies, and stores the new
  // version's index. The archive is deleted whether the upload succeeds or not.
  Version create_asset(const std::filesystem::path& asset_dir,
                       const IgnoreRules& ignore_rules = tvf_suite_ignore_rules(),
                       const std::string& version_name = std::string(DEFAULT_FIRST_VERSION_NAME),
                       AssetType asset_type = asset_type_default(),
                       const std::optional<std::string>& asset_name_override = std::nullopt,
                       const Uuid& space_id = Uuid(GLOBAL_SPACE_ID)) const;
  // Uploads the working copy's changes against the latest version into the unpublished version
  // (the caller holds the lock).
  Version save_asset(const Uuid& asset_id, const std::filesystem::path& assets_dir) const;
  // Locks, saves, publishes as version_name and unlocks in one step on the server; refused there
  // when the working copy is not based on the latest version.
  Version save_and_publish_new_asset_version(const Uuid& asset_id, const std::filesystem::path& assets_dir,
                                             const std::string& version_name) const;
  // The server's lock, or none when its success answer holds none.
  std::optional<Lock> lock_asset(const Uuid& asset_id, const std::filesystem::path& assets_dir) const;
  // Unlocks (the server discards an unpublished version) and stores the latest version's index.
  void unlock_asset(const Uuid& asset_id, const std::filesystem::path& assets_dir) const;
  // How the working copy differs from the server's latest version; the stored index stays.
  ChangeReport report_changes(const Uuid& asset_id, const std::filesystem::path& assets_dir) const;
  DependencyReport check_dependencies(const Uuid& asset_id, const std::string& version_name,
                                      const std::filesystem::path& assets_dir) const;

  // The version URL the working copy's stored index names, or none when the folder, its ".vam",
  // its index or the name is missing or unusable. Not translated (it makes no request).
  std::optional<std::string> get_current_version(std::string_view asset_name,
                                                 const std::filesystem::path& assets_dir) const;

  // --- downloads of a version (and by default its dependencies) into an assets folder; each
  // version goes into assets_dir joined with its asset's name. Order of effects per version: the
  // index is stored, then the ignore file, then (with overwrite) local files the version lacks
  // are deleted, then missing or differing files are fetched, then a test-tool suite's
  // "SuiteInfo" helper paths are pointed at the downloaded suites. A failure leaves the earlier
  // effects; a later download with overwrite repairs the folder.

  // Blocks until done, on an event loop of its own; translated. Returns the version asked for.
  Version download_asset(const std::filesystem::path& assets_dir, DownloadOptions options = {}) const;
  // Starts the download on `loop` and returns its handle (see start_asset_download); failures
  // of the version resolution and of the index and ignore-file requests are translated, a
  // time-out or connection failure there becoming TimeoutException "Failed to download asset {}.
  // Timed out".
  std::shared_ptr<DownloadFuture> download_asset_async(boost::asio::io_context& loop,
                                                       const std::filesystem::path& assets_dir,
                                                       DownloadOptions options = {}) const;

  // --- working-copy bookkeeping that talks to the server (untranslated; callers translate)

  // Fetches the version's index and stores it as the working copy's ".vam/index.json" (creating
  // the folders). An index that names another version is refused and nothing is written.
  Index get_and_store_index(const Version& version, const std::filesystem::path& path) const;
  // Fetches the version's index; one that names another version is refused.
  Index get_index_of(const Version& version) const;
  // The ignore rules of the working copy. When path/".vamignore" is missing, or overwrite is set,
  // the index's ignore file is fetched and stored byte for byte (hidden); otherwise the local
  // file is read. An index without a ".vamignore" entry falls back to the local file, and
  // throws AssetManagerException when there is none.
  IgnoreRules get_and_store_ignore_rules(const Index& index, const std::filesystem::path& path, bool overwrite) const;
  // Stores the latest version's index and compares the folder with it.
  Changes calculate_changes(const Uuid& asset_id, const std::filesystem::path& asset_dir) const;

 private:
  // Builds the change set file and archive, uploads them with `upload` and stores the index of
  // the version it returns; the archive goes whatever happens.
  template <class Upload>
  Version upload_changes(const std::filesystem::path& asset_dir, const Changes& changes, Upload&& upload) const;

  AssetManagerConfig config_;
  std::unique_ptr<utils::HttpSession> requests_session_;
  AssetManagerClient client_;
  FileDownloader file_downloader_;
};

}  // namespace qor::assets
