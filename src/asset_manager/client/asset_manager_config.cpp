/*
 * Turns the connection settings into request URLs and picks the token for a request. The URL
 * methods differ only in the fixed leading segments they pass to join_all(), which cleans, joins
 * and encodes the path; base_url() and one "/" go in front. The token comes from auth_token(),
 * which prefers the fixed token and falls back to the token manager. token_mutex_ guards the fixed
 * token alone, so the public fields must not be changed while another thread reads them.
 */
#include "asset_manager/client/asset_manager_config.hpp"

#include "iam/auth/token_manager.hpp"
#include "utils/url.hpp"

#include <vector>

namespace qor::assets {
namespace {

// Narrows the view without copying, so the result lives only as long as the caller's text. A
// segment made of slashes alone becomes empty; "/a/b/" becomes "a/b".
std::string_view strip_slashes(std::string_view segment) {
  while (!segment.empty() && segment.front() == '/') segment.remove_prefix(1);
  while (!segment.empty() && segment.back() == '/') segment.remove_suffix(1);
  return segment;
}

// An empty group adds nothing, not even a separator, which lets the URL methods pass their
// optional segments unchecked. An empty segment still gets its separator: {"a", "", "b"} gives
// "a//b".
std::string join_all(std::initializer_list<UrlSegments> groups) {
  std::string path;
  // Spans all groups, so the last segment of one group and the first of the next are parted too.
  bool first = true;
  for (const auto& group : groups) {
    for (const std::string_view segment : group) {
      if (!first) path += '/';
      first = false;
      // Inner "/" stay: splitting at them and joining with "/" gives the same text.
      path += strip_slashes(segment);
    }
  }
  // Encoding happens once, on the joined text, with "/" exempt so that the separators survive.
  // Segments must therefore arrive unencoded: "a b" becomes "a%20b", but "a%20b" would become
  // "a%2520b".
  return utils::quote(path, "/");
}

}  // namespace

std::string join_url_path(UrlSegments segments) {
  return join_all({segments});
}

AssetManagerConfig::AssetManagerConfig(std::string address_, std::string scheme_,
                                       std::optional<std::string> auth_token_, int max_connections_,
                                       utils::Seconds upload_timeout_, utils::Seconds download_timeout_,
                                       utils::Seconds rest_timeout_, int max_retries_, bool verify_ssl_cert_,
                                       std::optional<std::string> ssl_certificate_,
                                       std::shared_ptr<iam::TokenManager> token_manager_, utils::Headers extra_headers_)
    : address(std::move(address_)),
      scheme(std::move(scheme_)),
      max_connections(max_connections_),
      upload_timeout(upload_timeout_),
      download_timeout(download_timeout_),
      rest_timeout(rest_timeout_),
      max_retries(max_retries_),
      verify_ssl_cert(verify_ssl_cert_),
      ssl_certificate(std::move(ssl_certificate_)),
      token_manager(std::move(token_manager_)),
      extra_headers(std::move(extra_headers_)),
      fixed_token_(std::move(auth_token_)) {
}

// Written by hand because a std::mutex cannot be copied; the new object starts with its own. A
// field added to the class must be added here and in operator= as well.
AssetManagerConfig::AssetManagerConfig(const AssetManagerConfig& other)
    : address(other.address),
      scheme(other.scheme),
      max_connections(other.max_connections),
      upload_timeout(other.upload_timeout),
      download_timeout(other.download_timeout),
      rest_timeout(other.rest_timeout),
      max_retries(other.max_retries),
      verify_ssl_cert(other.verify_ssl_cert),
      ssl_certificate(other.ssl_certificate),
      token_manager(other.token_manager),
      extra_headers(other.extra_headers) {
  // The token is copied in the body, not in the initializer list, so that the source's lock is
  // held meanwhile. The new object's own mutex is not needed, as no other thread knows the object
  // yet.
  std::lock_guard lock(other.token_mutex_);
  fixed_token_ = other.fixed_token_;
}

AssetManagerConfig& AssetManagerConfig::operator=(const AssetManagerConfig& other) {
  if (this == &other) return *this;
  address = other.address;
  scheme = other.scheme;
  max_connections = other.max_connections;
  upload_timeout = other.upload_timeout;
  download_timeout = other.download_timeout;
  rest_timeout = other.rest_timeout;
  max_retries = other.max_retries;
  verify_ssl_cert = other.verify_ssl_cert;
  ssl_certificate = other.ssl_certificate;
  token_manager = other.token_manager;
  extra_headers = other.extra_headers;
  // The getter releases the source's lock before the setter takes this one. With both held at
  // once, a = b and b = a on two threads could deadlock.
  set_auth_token(other.auth_token_fixed());
  return *this;
}

// Returns a copy, since a reference would outlive the lock.
std::optional<std::string> AssetManagerConfig::auth_token_fixed() const {
  std::lock_guard lock(token_mutex_);
  return fixed_token_;
}

std::optional<std::string> AssetManagerConfig::auth_token() const {
  if (auto fixed = auth_token_fixed(); fixed && !fixed->empty()) return fixed;
  // Reached without token_mutex_ held, so a slow renewal does not block set_auth_token() or copies
  // of the config.
  if (token_manager) return token_manager->access_token();
  return std::nullopt;
}

void AssetManagerConfig::set_auth_token(std::optional<std::string> token) {
  std::lock_guard lock(token_mutex_);
  fixed_token_ = std::move(token);
}

// The address is neither stripped nor encoded, so a trailing "/" in it would show up doubled in
// the URLs.
std::string AssetManagerConfig::base_url() const {
  return scheme + "://" + address;
}

std::string AssetManagerConfig::url(UrlSegments segments) const {
  return base_url() + "/" + join_url_path(segments);
}

std::string AssetManagerConfig::api_url(UrlSegments segments) const {
  return base_url() + "/" + join_all({{API_URL_PATH}, segments});
}

std::string AssetManagerConfig::api_repositories_url(UrlSegments segments) const {
  return base_url() + "/" + join_all({{API_URL_PATH, "repositories"}, segments});
}

// A "/" inside the asset name is not encoded and so makes further path levels.
std::string AssetManagerConfig::api_asset_url(std::string_view asset, UrlSegments segments) const {
  return base_url() + "/" + join_all({{API_URL_PATH, "assets", asset}, segments});
}

std::string AssetManagerConfig::api_suites_url(UrlSegments segments) const {
  return base_url() + "/" + join_all({{API_URL_PATH, "suites"}, segments});
}

std::string AssetManagerConfig::api_version_url(std::string_view asset, std::string_view version,
                                                UrlSegments segments) const {
  return base_url() + "/" + join_all({{API_URL_PATH, "assets", asset, "versions", version}, segments});
}

std::string AssetManagerConfig::api_version_dependant_url(std::string_view asset, std::string_view version,
                                                          UrlSegments segments) const {
  return base_url() + "/" + join_all({{API_URL_PATH, "assets", asset, "versions", version, "dependants"}, segments});
}

std::string AssetManagerConfig::api_version_dependency_url(std::string_view asset, std::string_view version,
                                                           UrlSegments segments) const {
  return base_url() + "/" + join_all({{API_URL_PATH, "assets", asset, "versions", version, "dependencies"}, segments});
}

// Lies outside API_URL_PATH. The leading "/" of version_url is stripped: "/x/1" with {"f.bin"}
// gives "assets/x/1/f.bin".
std::string AssetManagerConfig::download_url(std::string_view version_url, UrlSegments segments) const {
  return base_url() + "/" + join_all({{"assets", version_url}, segments});
}

}  // namespace qor::assets
