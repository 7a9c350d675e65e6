#pragma once
// The connection settings of the asset store client, built once per login, and the URLs of the
// store's REST interface and file area.

#include "utils/http_message.hpp"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qor::iam {
class TokenManager;
}

namespace qor::assets {

// The root of the REST interface below the server.
inline constexpr std::string_view API_URL_PATH = "asset_manager/api/v1";

using UrlSegments = std::initializer_list<std::string_view>;

// Joins path segments: each loses its leading and trailing "/" and is split at the remaining
// ones, all pieces are joined with "/", and the result is percent-encoded as UTF-8, leaving
// letters, digits, "_.-~" and "/" as they are.
std::string join_url_path(UrlSegments segments);

class AssetManagerConfig {
 public:
  explicit AssetManagerConfig(std::string address, std::string scheme = "http",
                              std::optional<std::string> auth_token = std::nullopt, int max_connections = 6,
                              utils::Seconds upload_timeout = utils::Seconds(300),
                              utils::Seconds download_timeout = utils::Seconds(300),
                              utils::Seconds rest_timeout = utils::Seconds(30), int max_retries = 5,
                              bool verify_ssl_cert = true, std::optional<std::string> ssl_certificate = std::nullopt,
                              std::shared_ptr<iam::TokenManager> token_manager = nullptr,
                              utils::Headers extra_headers = {});
  AssetManagerConfig(const AssetManagerConfig& other);
  AssetManagerConfig& operator=(const AssetManagerConfig& other);

  std::string address;  // host and optional port, placed verbatim after "{scheme}://"
  std::string scheme;   // "http" or "https"
  int max_connections;  // file downloads running at once
  utils::Seconds upload_timeout;
  utils::Seconds download_timeout;  // per file download
  utils::Seconds rest_timeout;      // every other request
  int max_retries;                  // retries of the REST session
  bool verify_ssl_cert;
  std::optional<std::string> ssl_certificate;  // PEM text of an authority to trust
  std::shared_ptr<iam::TokenManager> token_manager;
  utils::Headers extra_headers;  // sent with every request

  // The fixed token when set and not empty; otherwise the token manager's current access token,
  // asked anew at every read so that it is renewed when expired; otherwise none. Safe to call
  // from several threads; a token manager's failure reaches the caller.
  std::optional<std::string> auth_token() const;
  // Replaces the fixed token.
  void set_auth_token(std::optional<std::string> token);

  // "{scheme}://{address}"
  std::string base_url() const;

  // "{base_url}/" followed by the joined segments.
  std::string url(UrlSegments segments) const;
  std::string api_url(UrlSegments segments = {}) const;
  std::string api_repositories_url(UrlSegments segments = {}) const;
  std::string api_asset_url(std::string_view asset, UrlSegments segments = {}) const;
  std::string api_suites_url(UrlSegments segments = {}) const;
  std::string api_version_url(std::string_view asset, std::string_view version, UrlSegments segments = {}) const;
  std::string api_version_dependant_url(std::string_view asset, std::string_view version,
                                        UrlSegments segments = {}) const;
  std::string api_version_dependency_url(std::string_view asset, std::string_view version,
                                         UrlSegments segments = {}) const;
  // The file area: "assets/" followed by version_url (a "/..." path such as an index entry's
  // remote path) and the segments.
  std::string download_url(std::string_view version_url, UrlSegments segments = {}) const;

 private:
  std::optional<std::string> auth_token_fixed() const;

  mutable std::mutex token_mutex_;
  std::optional<std::string> fixed_token_;
};

}  // namespace qor::assets
