#pragma once
// The asset store's REST interface, one operation per endpoint. Every request takes the REST
// time-out unless it says otherwise and carries "Authorization: Bearer {token}" when the
// configuration yields a token; an answer of 400 or more throws utils::HttpError (the asset
// manager translates it). Holds no state besides its configuration and the shared session, so
// any number of threads may call it at once.

#include "asset_manager/client/asset_manager_config.hpp"
#include "asset_manager/common/asset.hpp"
#include "asset_manager/common/index.hpp"
#include "asset_manager/common/lock.hpp"
#include "asset_manager/common/uuid_value.hpp"
#include "asset_manager/common/version_dependency.hpp"
#include "utils/http_session.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets {

namespace detail {
// What a request adds to the defaults: a body (JSON with its content type, or a multipart form)
// and a time-out other than the REST one.
struct RequestOptions {
  std::string body = {};
  std::string content_type = {};
  std::vector<utils::FormPart> form = {};
  std::optional<utils::Seconds> timeout = std::nullopt;
};
}  // namespace detail

class AssetManagerClient {
 public:
  // Both must outlive the client.
  AssetManagerClient(const AssetManagerConfig& config, const utils::HttpSession& session)
      : config_(config), session_(session) {}

  // {"Authorization": "Bearer {token}"} when the configuration yields a token, else nothing.
  utils::Headers get_authorization_header() const;

  std::optional<Asset> get_asset(const Uuid& asset_id) const;
  std::vector<Asset> list_assets(bool include_archived = false,
                                 const std::optional<std::string>& asset_name = std::nullopt,
                                 const std::optional<std::string>& asset_type_name = std::nullopt,
                                 SuiteType suite_type = SuiteType::VAM, const Uuid& space_id = Uuid(GLOBAL_SPACE_ID),
                                 bool include_global_space = false) const;
  // Uploads the archive as the first version of a new asset. A time-out throws TimeoutException
  // "Failed to upload asset {asset_name}. Request timed out".
  std::optional<Version> create_asset(const std::string& asset_name, const std::string& version_name,
                                      AssetType asset_type, const std::vector<std::string>& dependencies,
                                      const std::filesystem::path& tar_path,
                                      const Uuid& space_id = Uuid(GLOBAL_SPACE_ID)) const;
  std::optional<Asset> update_asset(const Uuid& asset_id, bool is_archived) const;
  void delete_asset(const Uuid& asset_id) const;

  // The lock answer is a JSON string whose text is the lock's JSON.
  std::optional<Lock> lock_asset(const Uuid& asset_id, const std::string& version_url) const;
  void unlock_asset(const Uuid& asset_id) const;
  std::optional<Lock> get_asset_lock_details(const Uuid& asset_id) const;

  std::optional<Version> get_asset_version(const Uuid& asset_id, std::string_view version_name) const;
  std::optional<Version> get_latest_asset_version(const Uuid& asset_id) const;
  // The file's bytes; the path travels percent-encoded twice ("/" as %252F).
  std::string get_latest_version_file(const Uuid& asset_id, std::string_view file_path) const;
  std::vector<Script> get_latest_version_scripts(const Uuid& asset_id) const;
  std::optional<Version> get_asset_version_by_id(std::string_view version_id) const;
  std::optional<Index> get_index(const Uuid& asset_id, std::string_view version_name) const;
  std::vector<Version> list_asset_versions(const Uuid& asset_id) const;
  // Publishes the version named version_name under new_name.
  std::optional<Version> publish_version(const Uuid& asset_id, std::string_view version_name,
                                         const std::string& new_name) const;

  // Uploads a change set and the archive of its files into the unpublished version. A time-out
  // throws TimeoutException "Failed to upload asset {asset_id}. Request timed out".
  std::optional<Version> save_asset(const Uuid& asset_id, const std::filesystem::path& changes_path,
                                    const std::filesystem::path& tar_path) const;
  // Locks, saves, publishes as version_name and unlocks in one step; version_url is the working
  // copy's current version. Time-out as save_asset.
  std::optional<Version> save_and_publish_new_asset_version(const Uuid& asset_id, const std::string& version_url,
                                                            const std::string& version_name,
                                                            const std::vector<std::string>& dependencies,
                                                            const std::filesystem::path& changes_path,
                                                            const std::filesystem::path& tar_path) const;

  std::optional<VersionDependency> create_dependency(const Uuid& asset_id, std::string_view version_name,
                                                     const Uuid& depends_on_asset,
                                                     const std::string& depends_on_version) const;
  void delete_dependency(const Uuid& asset_id, std::string_view version_name, const Uuid& depends_on_asset,
                         std::string_view depends_on_version) const;
  std::vector<Version> list_dependants(const Uuid& asset_id, std::string_view version_name) const;
  std::vector<Version> list_dependencies(const Uuid& asset_id, std::string_view version_name) const;

  // The body's JSON value, unchanged.
  json::Json ping() const;

  // The server's git repositories and suites: JSON values and raw answers, as the server gives
  // them (a listing may answer 204 with an empty body while a repository is being processed).
  json::Json create_git_repository(const json::Json& repository) const;
  json::Json get_git_repository(std::string_view repository_id) const;
  json::Json list_git_repositories(const std::optional<std::string>& repository_name = std::nullopt,
                                   bool include_global_space = false,
                                   const Uuid& space_id = Uuid(GLOBAL_SPACE_ID)) const;
  utils::HttpResponse list_available_suites_in_repository(std::string_view repository_id) const;
  json::Json create_git_suite(std::string_view repository_id, const std::string& relative_path) const;
  json::Json list_git_suite(std::string_view repository_id) const;
  utils::HttpResponse list_available_suites_scripts(std::string_view suite_id) const;
  utils::HttpResponse list_features(std::string_view suite_id) const;

  const AssetManagerConfig& config() const { return config_; }

 private:
  // Applies the request defaults (time-out, bearer token), sends through the shared session and
  // throws utils::HttpError for a status of 400 or more.
  utils::HttpResponse send(std::string method, std::string url, detail::RequestOptions options = {}) const;
  utils::HttpResponse get(std::string url) const { return send("GET", std::move(url)); }
  utils::HttpResponse post_json(std::string url, const json::Json& body) const;
  utils::HttpResponse put_json(std::string url, const json::Json& body) const;
  utils::HttpResponse delete_(std::string url) const { return send("DELETE", std::move(url)); }

  const AssetManagerConfig& config_;
  const utils::HttpSession& session_;
};

// "True" / "False", as booleans travel in queries.
std::string query_boolean(bool value);

// The query of list_assets, form-encoded, parameters in their fixed order, absent ones left out.
std::string list_assets_query(bool include_archived, const std::optional<std::string>& asset_name,
                              const std::optional<std::string>& asset_type_name, SuiteType suite_type,
                              const Uuid& space_id, bool include_global_space);

// The multipart forms of the three uploads: text fields in their fixed order (one
// "dependencies" field per name, none for an empty list), then the file parts, streamed from disk
// under their own file names.
std::vector<utils::FormPart> create_asset_form(const std::string& asset_name, const std::string& version_name,
                                               AssetType asset_type, const std::vector<std::string>& dependencies,
                                               const Uuid& space_id, const std::filesystem::path& tar_path);
std::vector<utils::FormPart> save_asset_form(const std::filesystem::path& changes_path,
                                             const std::filesystem::path& tar_path);
std::vector<utils::FormPart> new_version_form(const std::string& version_url, const std::string& version_name,
                                              const std::vector<std::string>& dependencies,
                                              const std::filesystem::path& changes_path,
                                              const std::filesystem::path& tar_path);

}  // namespace qor::assets
