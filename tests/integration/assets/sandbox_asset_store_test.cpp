// The sandbox's side of the asset store: what it refuses in uploads, its file area and its
// failures on demand, and the state it keeps on disk.
#include "asset_manager/common/records.hpp"
#include "asset_store_fixture.hpp"
#include "support/child_process.hpp"
#include "utils/http_error.hpp"

#include <fstream>
#include <random>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace qor::assets;

// Writes a tar.gz with Python's tarfile: each member "name" holds text, "name->target" is a
// symbolic link.
fs::path python_tar(const fs::path& path, const std::vector<std::string>& members) {
  std::vector<std::string> argv{PYTHON, "-c",
                                "import io, sys, tarfile\n"
                                "with tarfile.open(sys.argv[1], 'w:gz') as tar:\n"
                                "    for member in sys.argv[2:]:\n"
                                "        name, _, target = member.partition('->')\n"
                                "        info = tarfile.TarInfo(name)\n"
                                "        if target:\n"
                                "            info.type, info.linkname = tarfile.SYMTYPE, target\n"
                                "            tar.addfile(info)\n"
                                "        else:\n"
                                "            info.size = 4\n"
                                "            tar.addfile(info, io.BytesIO(b'data'))\n",
                                path.string()};
  argv.insert(argv.end(), members.begin(), members.end());
  const auto result = run_process(argv);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return path;
}

class SandboxAssetStore : public AssetStoreFixture {};

TEST_F(SandboxAssetStore, ArchiveMembersThatLeaveTheFolderOrAreNoFilesAreRefused) {
  const std::vector<std::vector<std::string>> refused{
      {"ok.txt", "../escape.txt"},
      {"/etc/absolute.txt"},
      {"a/../../escape.txt"},
      {"link.txt->/etc/passwd"},
  };
  int n = 0;
  for (const auto& members : refused) {
    const auto tar = python_tar(work / ("bad" + std::to_string(n) + ".tar.gz"), members);
    try {
      vam->client().create_asset("Bad" + std::to_string(n++), "version-1", AssetType::GENERIC, {}, tar);
      FAIL() << members.back();
    } catch (const utils::HttpError& error) {
      EXPECT_EQ(error.status_code(), 400) << members.back();
      EXPECT_EQ(json::Json::parse(error.response().body).at("type"), "error/illegal_tar");
    }
  }
  EXPECT_FALSE(fs::exists(state / "asset_store/escape.txt"));
  EXPECT_FALSE(fs::exists(state / "escape.txt"));
  EXPECT_TRUE(fs::is_empty(state / "asset_store/tmp"));
  // None of the refused uploads made an asset.
  EXPECT_EQ(vam->list_assets(false, "Bad0").size(), 0u);

  const auto not_gzip = work / "plain.tar.gz";
  std::ofstream(not_gzip) << "not an archive";
  try {
    vam->client().create_asset("Plain", "version-1", AssetType::GENERIC, {}, not_gzip);
    FAIL();
  } catch (const utils::HttpError& error) {
    EXPECT_EQ(json::Json::parse(error.response().body).at("type"), "error/illegal_tar");
  }
}

TEST_F(SandboxAssetStore, FileAreaStreamsLargeFilesAndAnswersFaultsOnChosenFiles) {
  std::mt19937 generator(3);
  std::string big(24 * 1024 * 1024 + 5, '\0');
  for (auto& c : big) c = static_cast<char>(generator() & 0xFF);
  write_tree(work / "Big.suite", {{"big.bin", big}, {"small.txt", "small"}});
  const Version version = vam->create_asset(work / "Big.suite");
  const Index index = vam->client().get_index(*version.asset.id, "version-1").value();
  const auto url_of = [&](const std::string& local_path) {
    return vam->file_downloader().file_url(*index.get_entry(local_path)->remote_path);
  };
  const auto& session = vam->requests_session();
  EXPECT_EQ(session.get(url_of("big.bin")).body, big);

  const std::string small_path = "/assets" + *index.get_entry("small.txt")->remote_path;
  sandbox.add_fault({{"status", 404}, {"path", small_path}, {"count", 1}});
  EXPECT_EQ(session.get(url_of("small.txt")).status_code, 404);
  // One 503 is absorbed by the session's retries: the second attempt is answered.
  sandbox.add_fault({{"status", 503}, {"path", small_path}, {"count", 1}});
  EXPECT_EQ(session.get(url_of("small.txt")).body, "small");
  EXPECT_EQ(sleep.waits(), std::vector<double>{0.0});

  // Files the version does not hold, and paths that try to leave the store, are not found.
  const std::string base = sandbox.url() + "/assets" + version.url + "/files/";
  for (const std::string path : {"missing.txt", "..%2F..%2Fasset.json", "../../asset.json", "%2Fetc%2Fpasswd"}) {
    EXPECT_EQ(session.get(base + path).status_code, 404) << path;
  }
  EXPECT_EQ(session.get(sandbox.url() + "/assets/not-a-version/files/x").status_code, 404);
}

TEST_F(SandboxAssetStore, StateLayoutOnDisk) {
  write_tree(work / "Login.suite", login_suite());
  const Version version = vam->create_asset(work / "Login.suite");
  const auto asset_dir = state / "asset_store/assets" / version.asset.id->str();
  const auto version_dir = asset_dir / "versions" / version.id();
  EXPECT_TRUE(fs::is_regular_file(asset_dir / "asset.json"));
  EXPECT_EQ(load_record_file<Index>(version_dir / "index.json").version_url, version.url);
  EXPECT_EQ(read_file(version_dir / "files/Scripts/Login.script"), login_suite().at("Scripts/Login.script"));
  EXPECT_EQ(version.url, "/" + version.asset.id->str() + "/" + version.id());
}

}  // namespace
}  // namespace qor::test
