// The suite manager's side of bench/run-suites, against a running qor-sandbox (default client):
//   suites_bench create ADDRESS SUITE_DIR
//       uploads the folder as a suite of the shared space;
//   suites_bench list ADDRESS ROOT CURL_CONFIG
//       loads the suite list of the shared space for the root folder;
//   suites_bench scan ADDRESS ROOT SUITE_NAME CURL_CONFIG
//       loads the list, then scans the suite for local changes (the scan alone is timed).
// list and scan print "seconds=<s> requests=<n> ..." and write a curl config that makes the same
// requests to the asset store, one after another, with the same token.
#include "asset_manager/client/asset_manager.hpp"
#include "base/global_space.hpp"
#include "iam/auth/auth_config.hpp"
#include "iam/auth/token_manager.hpp"
#include "suites/suite_operations.hpp"
#include "utils/http_session.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>

namespace {

using namespace qor;

struct Client {
  std::string address;
  std::shared_ptr<iam::TokenManager> tokens;
  std::unique_ptr<assets::AssetManager> vam;
};

Client client(const std::string& address) {
  auto auth = iam::AuthConfig::from_token_url("http://" + address + "/realms/qor/protocol/openid-connect/token");
  auto realm = auth.KEYCLOAK_REALM;
  Client made{address,
              iam::TokenManager::client_credentials_grant("qor-agent", "qor-agent-secret",
                                                          {.config = std::move(auth), .realm = realm}),
              nullptr};
  assets::AssetManagerConfig config(address);
  config.token_manager = made.tokens;
  made.vam = std::make_unique<assets::AssetManager>(std::move(config));
  return made;
}

json::Json control(const std::string& address, const std::string& method, const std::string& path) {
  utils::HttpRequest request;
  request.method = method;
  request.url = "http://" + address + path;
  return utils::create_requests_session(true)->send(request).json();
}

// Runs the work between two readings of the sandbox's request log and writes the asset store
// requests it made as a curl config; returns the seconds taken and the number of requests.
std::pair<double, std::size_t> timed_requests(const Client& made, const std::string& curl_config,
                                              const std::function<void()>& work) {
  control(made.address, "DELETE", "/_sandbox/requests");
  const auto start = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const auto logged = control(made.address, "GET", "/_sandbox/requests?path=/asset_manager/");
  std::ofstream config(curl_config);
  config << "header = \"Authorization: Bearer " << made.tokens->access_token() << "\"\n";
  for (const auto& entry : logged) {
    const auto query = entry.at("query").get<std::string>();
    config << "url = \"http://" << made.address << entry.at("path").get<std::string>()
           << (query.empty() ? "" : "?" + query) << "\"\noutput = \"/dev/null\"\n";
  }
  return {elapsed.count(), logged.size()};
}

int create(const std::string& address, const std::filesystem::path& suite) {
  client(address).vam->create_asset(suite);
  return 0;
}

int list(const std::string& address, const std::filesystem::path& root, const std::string& curl_config) {
  const auto made = client(address);
  made.tokens->access_token();  // the token request is not part of the listing
  std::size_t suites = 0;
  const auto [seconds, requests] = timed_requests(made, curl_config, [&] {
    suites = suites::load_suite_list(*made.vam, root, std::string(GLOBAL_SPACE_ID)).rows.size();
  });
  std::printf("seconds=%.3f requests=%zu suites=%zu\n", seconds, requests, suites);
  return 0;
}

int scan(const std::string& address, const std::filesystem::path& root, const std::string& name,
         const std::string& curl_config) {
  const auto made = client(address);
  const auto catalog = suites::load_suite_list(*made.vam, root, std::string(GLOBAL_SPACE_ID)).catalog;
  std::size_t files = 0;
  const auto [seconds, requests] = timed_requests(made, curl_config, [&] {
    const auto result = suites::scan_suite_changes(*made.vam, root, *catalog, name);
    if (result.state != suites::SuiteState::UP_TO_DATE) throw std::runtime_error("the scanned suite has changes");
  });
  files = made.vam->client().get_index(catalog->asset_id(name), "version-1")->entries.size();
  std::printf("seconds=%.3f requests=%zu files=%zu\n", seconds, requests, files);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "create") return create(args[1], args[2]);
    if (args.size() == 4 && args[0] == "list") return list(args[1], args[2], args[3]);
    if (args.size() == 5 && args[0] == "scan") return scan(args[1], args[2], args[3], args[4]);
  } catch (const std::exception& error) {
    std::cerr << "suites_bench: " << error.what() << "\n";
    return 1;
  }
  std::cerr << "usage: suites_bench create ADDRESS SUITE_DIR | list ADDRESS ROOT CURL_CONFIG"
               " | scan ADDRESS ROOT SUITE_NAME CURL_CONFIG\n";
  return 2;
}
