/*
 * Turns each operation on assets, versions, locks, dependencies and git suites into one HTTP
 * request and its answer into a record, a list, a JSON value or the raw response. An operation
 * builds its URL from the configuration, then goes through get, post_json, put_json, delete_ or
 * directly through send, where the time-out, the bearer token and the status check are applied.
 * The response readers therefore see only answers below 400. The free functions build the query
 * strings and multipart forms without sending anything. The three uploads also run inside
 * translate_upload_timeout and use the longer-lived upload_timeout setting in place of the REST
 * one.
 */
#include "asset_manager/client/asset_manager_client.hpp"

#include "asset_manager/client/exception_translation.hpp"
#include "asset_manager/client/response_readers.hpp"
#include "base/path_utf8.hpp"
#include "utils/http_error.hpp"
#include "utils/url.hpp"

namespace qor::assets {
namespace {

using utils::FormPart;

// Only the last path component is sent as the file name, so "/tmp/work/files.tar" travels as
// "files.tar" and the local folders stay out of the request. The content is read from disk during
// sending, so the file must exist until the upload call returns.
FormPart file_part(std::string name, const std::filesystem::path& path) {
  return FormPart::file_from_path(std::move(name), path, path_utf8::to_utf8(path.filename()));
}

// A list travels as a repeated field: {"a", "b"} appends two parts both named "dependencies", in
// list order, without joining or removing duplicates.
void add_dependencies(std::vector<FormPart>& form, const std::vector<std::string>& dependencies) {
  for (const auto& dependency : dependencies) form.push_back(FormPart::field("dependencies", dependency));
}

}  // namespace

std::string query_boolean(bool value) {
  return value ? "True" : "False";
}

// With the default arguments the query holds four parameters: include_archived, suite_type,
// space_id and include_global_space. The two name filters go between the first and the second when
// given.
std::string list_assets_query(bool include_archived, const std::optional<std::string>& asset_name,
                              const std::optional<std::string>& asset_type_name, SuiteType suite_type,
                              const Uuid& space_id, bool include_global_space) {
  std::vector<std::pair<std::string, std::string>> query{{"include_archived", query_boolean(include_archived)}};
  // Only an unset optional leaves the filter out; an optional holding an empty string still adds
  // the parameter, with an empty value.
  if (asset_name) query.emplace_back("asset_name", *asset_name);
  if (asset_type_name) query.emplace_back("asset_type_name", *asset_type_name);
  query.emplace_back("suite_type", std::string(value_of(suite_type)));
  query.emplace_back("space_id", space_id.str());
  query.emplace_back("include_global_space", query_boolean(include_global_space));
  return utils::urlencode(query);
}

// Two dependencies give seven parts: three text fields, the two "dependencies" fields, space_id
// and the archive.
std::vector<FormPart> create_asset_form(const std::string& asset_name, const std::string& version_name,
                                        AssetType asset_type, const std::vector<std::string>& dependencies,
                                        const Uuid& space_id, const std::filesystem::path& tar_path) {
  std::vector<FormPart> form{FormPart::field("asset_name", asset_name), FormPart::field("version_name", version_name),
                             FormPart::field("asset_type", std::string(value_of(asset_type)))};
  add_dependencies(form, dependencies);
  form.push_back(FormPart::field("space_id", space_id.str()));
  form.push_back(file_part("asset_files_tar", tar_path));
  return form;
}

// No text fields are needed, because the URL that save_asset posts to already names the asset. The
// part names tell the change set from the archive, so swapping the two path arguments would
// compile and upload each file under the wrong name.
std::vector<FormPart> save_asset_form(const std::filesystem::path& changes_path,
                                      const std::filesystem::path& tar_path) {
  return {file_part("changes", changes_path), file_part("changed_files_tar", tar_path)};
}

// One dependency gives five parts: version_url, version_name, the "dependencies" field, the change
// set and the archive.
std::vector<FormPart> new_version_form(const std::string& version_url, const std::string& version_name,
                                       const std::vector<std::string>& dependencies,
                                       const std::filesystem::path& changes_path,
                                       const std::filesystem::path& tar_path) {
  std::vector<FormPart> form{FormPart::field("version_url", version_url),
                             FormPart::field("version_name", version_name)};
  add_dependencies(form, dependencies);
  form.push_back(file_part("changes", changes_path));
  form.push_back(file_part("changed_files_tar", tar_path));
  return form;
}

// The token is asked for again on each request and not kept here, so a change in what the
// configuration yields takes effect with the next call. Without a token the header is absent, not
// empty, and the request still goes out.
utils::Headers AssetManagerClient::get_authorization_header() const {
  utils::Headers headers;
  if (const auto token = config_.auth_token()) headers.set("Authorization", "Bearer " + *token);
  return headers;
}

// The single way out to the session for all operations, so a default added here reaches each
// endpoint. The method and URL are taken by value and moved into the request.
utils::HttpResponse AssetManagerClient::send(std::string method, std::string url,
                                             detail::RequestOptions options) const {
  utils::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = options.timeout.value_or(config_.rest_timeout);
  request.headers = get_authorization_header();
  // Set only for the JSON bodies. A multipart form leaves it empty because its content type has to
  // name the part boundary, which is not known at this point; GET and DELETE send no body to
  // describe.
  if (!options.content_type.empty()) request.headers.set("Content-Type", options.content_type);
  request.body = std::move(options.body);
  request.form = std::move(options.form);
  utils::HttpResponse response = session_.send(request);
  // Must come before the return: the readers parse the body as a successful answer, and callers
  // that ignore the response, such as delete_asset, learn of a refusal only through this
  // exception. A 204 passes.
  response.raise_for_status();
  return response;
}

// The body is handed on as plain text, so the content type has to be stated here along with it.
utils::HttpResponse AssetManagerClient::post_json(std::string url, const json::Json& body) const {
  return send("POST", std::move(url), {.body = json::compact(body), .content_type = "application/json"});
}

utils::HttpResponse AssetManagerClient::put_json(std::string url, const json::Json& body) const {
  return send("PUT", std::move(url), {.body = json::compact(body), .content_type = "application/json"});
}

std::optional<Asset> AssetManagerClient::get_asset(const Uuid& asset_id) const {
  return deserialize_response<Asset>(get(config_.api_asset_url(asset_id.str())));
}

std::vector<Asset> AssetManagerClient::list_assets(bool include_archived, const std::optional<std::string>& asset_name,
                                                   const std::optional<std::string>& asset_type_name,
                                                   SuiteType suite_type, const Uuid& space_id,
                                                   bool include_global_space) const {
  const std::string query =
      list_assets_query(include_archived, asset_name, asset_type_name, suite_type, space_id, include_global_space);
  // The query is already form-encoded, so it is appended after the URL is built; passing it as a
  // path segment would encode it a second time.
  return deserialize_response_list<Asset>(get(config_.api_url({"assets"}) + "?" + query));
}

std::optional<Version> AssetManagerClient::create_asset(const std::string& asset_name, const std::string& version_name,
                                                        AssetType asset_type,
                                                        const std::vector<std::string>& dependencies,
                                                        const std::filesystem::path& tar_path,
                                                        const Uuid& space_id) const {
  // The time-out message gets the asset's name here, since a new asset has no id yet; the two
  // later uploads pass the id.
  return translate_upload_timeout(asset_name, [&] {
    return deserialize_response<Version>(
        send("POST", config_.api_url({"assets"}),
             {.form = create_asset_form(asset_name, version_name, asset_type, dependencies, space_id, tar_path),
              .timeout = config_.upload_timeout}));
  });
}

// The archived flag is the only property sent, and the same request serves both directions: true
// sets it, false clears it.
std::optional<Asset> AssetManagerClient::update_asset(const Uuid& asset_id, bool is_archived) const {
  return deserialize_response<Asset>(
      put_json(config_.api_asset_url(asset_id.str()), record_to_json(UpdateAssetModel{is_archived})));
}

void AssetManagerClient::delete_asset(const Uuid& asset_id) const {
  delete_(config_.api_asset_url(asset_id.str()));
}

// The answer needs two rounds of parsing, first the JSON string and then the lock inside it.
// get_asset_lock_details uses the same URL with GET but reads a plain JSON object, so the two
// readers cannot be exchanged.
std::optional<Lock> AssetManagerClient::lock_asset(const Uuid& asset_id, const std::string& version_url) const {
  return deserialize_double_encoded_response<Lock>(
      post_json(config_.api_asset_url(asset_id.str(), {"lock"}), record_to_json(LockAssetModel{version_url})));
}

void AssetManagerClient::unlock_asset(const Uuid& asset_id) const {
  delete_(config_.api_asset_url(asset_id.str(), {"lock"}));
}

std::optional<Lock> AssetManagerClient::get_asset_lock_details(const Uuid& asset_id) const {
  return deserialize_response<Lock>(get(config_.api_asset_url(asset_id.str(), {"lock"})));
}

std::optional<Version> AssetManagerClient::get_asset_version(const Uuid& asset_id,
                                                             std::string_view version_name) const {
  return deserialize_response<Version>(get(config_.api_version_url(asset_id.str(), version_name)));
}

std::optional<Version> AssetManagerClient::get_latest_asset_version(const Uuid& asset_id) const {
  return deserialize_response<Version>(get(config_.api_asset_url(asset_id.str(), {"latest_version"})));
}

// "a/b" becomes "a%2Fb" here and "a%252Fb" in the final URL. The body is returned unparsed, so an
// empty file gives an empty string.
std::string AssetManagerClient::get_latest_version_file(const Uuid& asset_id, std::string_view file_path) const {
  // Encoded once here and once more by the URL building, so a "/" inside the path stays one segment.
  const std::string encoded = utils::quote(file_path, "");
  return get(config_.api_asset_url(asset_id.str(), {"latest_version", "files", encoded})).body;
}

std::vector<Script> AssetManagerClient::get_latest_version_scripts(const Uuid& asset_id) const {
  return deserialize_response_list<Script>(get(config_.api_asset_url(asset_id.str(), {"latest_version", "scripts"})));
}

std::optional<Version> AssetManagerClient::get_asset_version_by_id(std::string_view version_id) const {
  return deserialize_response<Version>(get(config_.api_url({"versions", version_id})));
}

std::optional<Index> AssetManagerClient::get_index(const Uuid& asset_id, std::string_view version_name) const {
  return deserialize_response<Index>(get(config_.api_version_url(asset_id.str(), version_name, {"index"})));
}

std::vector<Version> AssetManagerClient::list_asset_versions(const Uuid& asset_id) const {
  return deserialize_response_list<Version>(get(config_.api_asset_url(asset_id.str(), {"versions"})));
}

// The current name goes into the URL and the new one into the body. Both are strings, so exchanged
// arguments would still compile and address the wrong version.
std::optional<Version> AssetManagerClient::publish_version(const Uuid& asset_id, std::string_view version_name,
                                                           const std::string& new_name) const {
  return deserialize_response<Version>(
      put_json(config_.api_version_url(asset_id.str(), version_name), record_to_json(PublishVersionModel{new_name})));
}

std::optional<Version> AssetManagerClient::save_asset(const Uuid& asset_id, const std::filesystem::path& changes_path,
                                                      const std::filesystem::path& tar_path) const {
  return translate_upload_timeout(asset_id.str(), [&] {
    return deserialize_response<Version>(
        send("POST", config_.api_asset_url(asset_id.str(), {"versions"}),
             {.form = save_asset_form(changes_path, tar_path), .timeout = config_.upload_timeout}));
  });
}

// Needs no earlier lock_asset call, so the form itself carries the version_url that lock_asset
// would have sent, along with the new name and the dependencies that save_asset does not send.
std::optional<Version> AssetManagerClient::save_and_publish_new_asset_version(
    const Uuid& asset_id, const std::string& version_url, const std::string& version_name,
    const std::vector<std::string>& dependencies, const std::filesystem::path& changes_path,
    const std::filesystem::path& tar_path) const {
  return translate_upload_timeout(asset_id.str(), [&] {
    return deserialize_response<Version>(
        send("POST", config_.api_asset_url(asset_id.str(), {"new_version"}),
             {.form = new_version_form(version_url, version_name, dependencies, changes_path, tar_path),
              .timeout = config_.upload_timeout}));
  });
}

// The URL names the version that depends on something; the JSON body names the asset and version
// it depends on.
std::optional<VersionDependency> AssetManagerClient::create_dependency(const Uuid& asset_id,
                                                                       std::string_view version_name,
                                                                       const Uuid& depends_on_asset,
                                                                       const std::string& depends_on_version) const {
  return deserialize_response<VersionDependency>(
      post_json(config_.api_version_dependency_url(asset_id.str(), version_name),
                record_to_json(VersionDependencyInput{depends_on_asset.str(), depends_on_version})));
}

// A DELETE here carries no body, so the dependency's asset id and version are added as two further
// path segments.
void AssetManagerClient::delete_dependency(const Uuid& asset_id, std::string_view version_name,
                                           const Uuid& depends_on_asset, std::string_view depends_on_version) const {
  delete_(
      config_.api_version_dependency_url(asset_id.str(), version_name, {depends_on_asset.str(), depends_on_version}));
}

// The opposite direction of list_dependencies: the two differ only in the URL builder, whose names
// are one word apart.
std::vector<Version> AssetManagerClient::list_dependants(const Uuid& asset_id, std::string_view version_name) const {
  return deserialize_response_list<Version>(get(config_.api_version_dependant_url(asset_id.str(), version_name)));
}

std::vector<Version> AssetManagerClient::list_dependencies(const Uuid& asset_id, std::string_view version_name) const {
  return deserialize_response_list<Version>(get(config_.api_version_dependency_url(asset_id.str(), version_name)));
}

json::Json AssetManagerClient::ping() const {
  return response_json(get(config_.api_url({"ping"})));
}

// The caller's JSON is sent as it is, with no check of its fields here; a rejected value shows up
// as the HttpError thrown by send.
json::Json AssetManagerClient::create_git_repository(const json::Json& repository) const {
  return response_json(post_json(config_.api_repositories_url(), repository));
}

json::Json AssetManagerClient::get_git_repository(std::string_view repository_id) const {
  return response_json(get(config_.api_repositories_url({repository_id})));
}

// The last two parameters are always present, so the "?" is followed by a query even when no name
// is given.
json::Json AssetManagerClient::list_git_repositories(const std::optional<std::string>& repository_name,
                                                     bool include_global_space, const Uuid& space_id) const {
  std::vector<std::pair<std::string, std::string>> query;
  if (repository_name) query.emplace_back("repository_name", *repository_name);
  query.emplace_back("include_global_space", query_boolean(include_global_space));
  query.emplace_back("space_id", space_id.str());
  return response_json(get(config_.api_repositories_url() + "?" + utils::urlencode(query)));
}

// Returns the raw response because an empty 204 body is not valid JSON; the caller has to look at
// the status before parsing. list_git_suite, in contrast, parses its answer at once.
utils::HttpResponse AssetManagerClient::list_available_suites_in_repository(std::string_view repository_id) const {
  return get(config_.api_repositories_url({repository_id, "available_suites"}));
}

json::Json AssetManagerClient::create_git_suite(std::string_view repository_id,
                                                const std::string& relative_path) const {
  return response_json(
      post_json(config_.api_repositories_url({repository_id, "suites"}), json::Json{{"relative_path", relative_path}}));
}

json::Json AssetManagerClient::list_git_suite(std::string_view repository_id) const {
  return response_json(get(config_.api_repositories_url({repository_id, "suites"})));
}

// Addressed by the suite's id alone, without the repository's, unlike the suite operations above.
// list_features follows the same pattern, and both leave the parsing to the caller.
utils::HttpResponse AssetManagerClient::list_available_suites_scripts(std::string_view suite_id) const {
  return get(config_.api_suites_url({suite_id, "scripts"}));
}

utils::HttpResponse AssetManagerClient::list_features(std::string_view suite_id) const {
  return get(config_.api_suites_url({suite_id, "features"}));
}

}  // namespace qor::assets
