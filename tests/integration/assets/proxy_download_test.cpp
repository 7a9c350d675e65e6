// A suite download behind a proxy: Debian's tinyproxy on 127.0.0.1 between the asset manager
// and qor-sandbox's asset store, chosen through the proxy variables.
#include "asset_store_fixture.hpp"
#include "support/env_guard.hpp"
#include "support/tinyproxy_process.hpp"

namespace qor::test {
namespace {

using namespace qor::assets;

class DownloadsBehindAProxy : public AssetStoreFixture {
 protected:
  void SetUp() override {
    if (!TinyproxyProcess::available())
      GTEST_SKIP() << "tinyproxy is not installed (" << TinyproxyProcess::PROGRAM << "); apt-get install tinyproxy";
  }
};

TEST_F(DownloadsBehindAProxy, EveryRequestOfTheDownloadGoesThroughTheProxy) {
  Tree files = login_suite();
  files["SuiteInfo"] = "\xEF\xBB\xBF{helperSuitesInfo = (); helpedSuitesInfo = (); }";
  write_tree(work / "Login.suite", files);
  const Version version = vam->create_asset(work / "Login.suite");
  sandbox.clear_requests();

  TinyproxyProcess proxy;
  TempDir fresh;
  {
    EnvGuard guard;
    for (const char* name :
         {"HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      guard.unset(name);
    guard.set("http_proxy", proxy.url());
    vam->download_asset(fresh.path(), {.asset_id = version.asset.id});
  }
  Tree expected = read_tree(work / "Login.suite");
  std::erase_if(expected, [](const auto& file) { return file.first.starts_with("Results/"); });
  EXPECT_EQ(read_tree(fresh / "Login.suite"), expected);

  // Each request the asset store saw came from the proxy: the REST calls and every file.
  const auto at_the_store = sandbox.requests("/assets/");
  const auto forwarded = requests_starting_with(proxy, "GET " + sandbox.url() + "/assets/");
  EXPECT_GE(forwarded.size(), expected.size() - 1) << proxy.log();  // the ignore file is written, not fetched
  std::size_t gets = 0;
  for (const auto& request : at_the_store) gets += request.at("method") == "GET" ? 1 : 0;
  EXPECT_EQ(forwarded.size(), gets) << proxy.log();
  for (const auto& [path, bytes] : expected) {
    if (path == ".vamignore") continue;
    const std::string name = std::filesystem::path(path).filename().string();
    const bool through = std::any_of(forwarded.begin(), forwarded.end(), [&](const std::string& line) {
      return line.find(name.substr(0, name.find(' '))) != std::string::npos;
    });
    EXPECT_TRUE(through) << path << "\n" << proxy.log();
  }
}

}  // namespace
}  // namespace qor::test
