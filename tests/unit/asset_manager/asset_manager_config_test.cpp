/*
 * Checks how the client configuration turns a host, a scheme and path segments into URLs, and
 * which token it reports. The API builders share one root and differ in the fixed pieces they put
 * between the caller's segments, while download URLs start at the host itself. Segments are split
 * at slashes and percent-encoded piece by piece, which the last URL test checks directly on the
 * joining function.
 */
#include "asset_manager/client/asset_manager_config.hpp"

#include <gtest/gtest.h>

namespace qor::assets {
namespace {

const AssetManagerConfig CONFIG("vam.example:8443", "https");
// The expected strings are built on this literal rather than on CONFIG's own answer, so a wrong
// root shows up in each API row.
const std::string ROOT = "https://vam.example:8443/asset_manager/api/v1";

TEST(AssetManagerConfig, DefaultsAndBaseUrl) {
  // With only a host given, the scheme falls back to http and certificate checking stays on.
  const AssetManagerConfig config("127.0.0.1:9000");
  EXPECT_EQ(config.base_url(), "http://127.0.0.1:9000");
  EXPECT_EQ(config.max_connections, 6);
  EXPECT_EQ(config.upload_timeout.count(), 300);
  EXPECT_EQ(config.download_timeout.count(), 300);
  EXPECT_EQ(config.rest_timeout.count(), 30);
  EXPECT_EQ(config.max_retries, 5);
  EXPECT_TRUE(config.verify_ssl_cert);
  EXPECT_FALSE(config.ssl_certificate);
  EXPECT_FALSE(config.token_manager);
  EXPECT_TRUE(config.extra_headers.empty());
  EXPECT_EQ(API_URL_PATH, "asset_manager/api/v1");
}

TEST(AssetManagerConfig, UrlBuilders) {
  struct Case {
    std::string built;
    std::string expected;
  };
  // Letters, digits and "-._~" stay as they are; other characters become the hex of their UTF-8
  // bytes. So "ü" turns into the two bytes %C3%BC, "&" into %26, and "%" itself into %25.
  const std::vector<Case> cases{
      {CONFIG.api_url(), ROOT},
      {CONFIG.api_url({"ping"}), ROOT + "/ping"},
      {CONFIG.api_url({"/versions/", "v-1"}), ROOT + "/versions/v-1"},
      {CONFIG.api_repositories_url(), ROOT + "/repositories"},
      {CONFIG.api_repositories_url({"r1", "available_suites"}), ROOT + "/repositories/r1/available_suites"},
      {CONFIG.api_suites_url({"s1", "features"}), ROOT + "/suites/s1/features"},
      {CONFIG.api_asset_url("a1"), ROOT + "/assets/a1"},
      {CONFIG.api_asset_url("a1", {"lock"}), ROOT + "/assets/a1/lock"},
      {CONFIG.api_version_url("a1", "version 2"), ROOT + "/assets/a1/versions/version%202"},
      {CONFIG.api_version_url("a1", "__UNPUBLISHED__", {"index"}), ROOT + "/assets/a1/versions/__UNPUBLISHED__/index"},
      {CONFIG.api_version_url("a1", "v~1.0-rc_2"), ROOT + "/assets/a1/versions/v~1.0-rc_2"},
      {CONFIG.api_version_url("a1", "Grün&Blau?#"), ROOT + "/assets/a1/versions/Gr%C3%BCn%26Blau%3F%23"},
      {CONFIG.api_version_dependant_url("a1", "v1"), ROOT + "/assets/a1/versions/v1/dependants"},
      {CONFIG.api_version_dependency_url("a1", "v1"), ROOT + "/assets/a1/versions/v1/dependencies"},
      {CONFIG.api_version_dependency_url("a1", "v1", {"a2", "v 2"}),
       ROOT + "/assets/a1/versions/v1/dependencies/a2/v%202"},
      // A segment's inner "/" separate path pieces; its outer ones are dropped.
      {CONFIG.api_asset_url("/a1/", {"/x/y/", "z"}), ROOT + "/assets/a1/x/y/z"},
      {CONFIG.download_url("/a1/v1/files/Scripts/a b.script"),
       "https://vam.example:8443/assets/a1/v1/files/Scripts/a%20b.script"},
      {CONFIG.download_url("/a1/v1", {"files", "100%.txt"}), "https://vam.example:8443/assets/a1/v1/files/100%25.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(AssetManagerConfig, JoinUrlPath) {
  // The slash inside "b/c" separates two pieces and is not encoded, while those around "d" vanish,
  // so no double or trailing slash appears.
  EXPECT_EQ(join_url_path({"a", "b/c", "/d/"}), "a/b/c/d");
  EXPECT_EQ(join_url_path({"a b", "c+d"}), "a%20b/c%2Bd");
  EXPECT_EQ(join_url_path({}), "");
}

TEST(AssetManagerConfig, FixedTokenWinsAndCanBeReplaced) {
  AssetManagerConfig config("host");
  EXPECT_EQ(config.auth_token(), std::nullopt);
  config.set_auth_token("abc");
  EXPECT_EQ(config.auth_token(), "abc");
  // Setting an empty token is thus the way to remove one that was set before.
  config.set_auth_token("");
  EXPECT_EQ(config.auth_token(), std::nullopt);  // an empty token counts as none

  const AssetManagerConfig with_token("host", "http", "fixed");
  const AssetManagerConfig copy = with_token;
  EXPECT_EQ(copy.auth_token(), "fixed");
}

}  // namespace
}  // namespace qor::assets
