// The asset store side of bench/run-download, against a running qor-sandbox (default client):
//   download_bench create ADDRESS SUITE_DIR CURL_CONFIG
//       uploads the folder as a generic asset, writes a curl config that fetches every file of
//       the version into CURL_CONFIG's folder "peer/", and prints the version id;
//   download_bench download ADDRESS VERSION_ID ASSETS_DIR
//       downloads the version and prints "seconds=<s> files=<n> rss_mb=<peak>".
#include "asset_manager/client/asset_manager.hpp"
#include "iam/auth/auth_config.hpp"
#include "iam/auth/token_manager.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

using namespace qor;

std::unique_ptr<assets::AssetManager> manager(const std::string& address) {
  auto auth = iam::AuthConfig::from_token_url("http://" + address + "/realms/qor/protocol/openid-connect/token");
  auto realm = auth.KEYCLOAK_REALM;
  assets::AssetManagerConfig config(address);
  config.token_manager = iam::TokenManager::client_credentials_grant("qor-agent", "qor-agent-secret",
                                                                     {.config = std::move(auth), .realm = realm});
  return std::make_unique<assets::AssetManager>(std::move(config));
}

// curl reads "output" values in double quotes with backslash escapes.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int create(const std::string& address, const std::filesystem::path& suite, const std::filesystem::path& curl_config) {
  const auto vam = manager(address);
  const auto version =
      vam->create_asset(suite, assets::tvf_suite_ignore_rules(), "version-1", assets::AssetType::GENERIC);
  const auto index = vam->client().get_index(*version.asset.id, version.name).value();
  std::ofstream config(curl_config);
  const auto peer = curl_config.parent_path() / "peer";
  for (const auto& entry : index.entries) {
    config << "url = " << quoted(vam->file_downloader().file_url(*entry.remote_path)) << "\n"
           << "output = " << quoted((peer / *entry.local_path).string()) << "\n";
  }
  std::cout << version.id() << "\n";
  return 0;
}

int download(const std::string& address, const std::string& version_id, const std::filesystem::path& assets_dir) {
  const auto vam = manager(address);
  const auto start = std::chrono::steady_clock::now();
  struct Counter : assets::DownloadProgressReport {
    void on_file_downloaded(const std::string& path) override {
      DownloadProgressReport::on_file_downloaded(path);
      ++total;
    }
    int total = 0;
  };
  auto report = std::make_shared<Counter>();
  vam->download_asset(assets_dir, {.version_id = version_id, .progress_report = report});
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f files=%d rss_mb=%.1f\n", elapsed.count(), report->total,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: download_bench create ADDRESS SUITE_DIR CURL_CONFIG | download ADDRESS VERSION_ID DIR\n";
    return 2;
  }
  try {
    const std::string mode = argv[1];
    if (mode == "create") return create(argv[2], argv[3], argv[4]);
    if (mode == "download") return download(argv[2], argv[3], argv[4]);
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "download_bench: " << error.what() << "\n";
    return 1;
  }
}
