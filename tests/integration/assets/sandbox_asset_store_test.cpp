// The sandbox's side of the asset store: what it refuses in uploads, its file area and its
// failures on demand, and the state it keeps on disk.
#include "asset_manager/common/records.hpp"
#include "asset_store_fixture.hpp"
#include "support/child_process.hpp"
#include "utils/http_error.hpp"

#include "iam/auth/auth_config.hpp"

#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace qor::assets;

// Writes a tar.gz with Python's tarfile: each member "name" holds text, "name->target" is a
// symbolic link.
fs::path python_tar(const fs::path& path, const std::vector<std::string>& members) {
  // With -c, sys.argv[1] is the archive's path and the members follow from sys.argv[2]. TarInfo
  // takes a name as it is given, so names such as "../escape.txt" reach the archive unchanged. A
  // member without "->" has an empty target and becomes a file of 4 bytes, the length of b'data'.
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
  // An ASSERT would not compile here, as it returns without a value; a failed run is recorded and
  // the path is returned all the same.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return path;
}

class SandboxAssetStore : public AssetStoreFixture {};

TEST_F(SandboxAssetStore, ArchiveMembersThatLeaveTheFolderOrAreNoFilesAreRefused) {
  // The first archive begins with a harmless member, so one bad member must be enough to refuse
  // the whole. In the third, "a/.." cancels out and the second ".." leaves the folder, although
  // the path begins inside it.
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
      // The upload goes through the client, which takes a finished archive, where create_asset of
      // the manager is given a folder. The counter moves on only here, after the archive's name
      // was made from it, so archive bad0 belongs to asset Bad0.
      vam->client().create_asset("Bad" + std::to_string(n++), "version-1", AssetType::GENERIC, {}, tar);
      FAIL() << members.back();
    } catch (const utils::HttpError& error) {
      EXPECT_EQ(error.status_code(), 400) << members.back();
      EXPECT_EQ(json::Json::parse(error.response().body).at("type"), "error/illegal_tar");
    }
  }
  // These two places lie one and two levels above asset_store/tmp.
  EXPECT_FALSE(fs::exists(state / "asset_store/escape.txt"));
  EXPECT_FALSE(fs::exists(state / "escape.txt"));
  // is_empty throws for a missing path, so the folder must still exist as well as hold nothing.
  EXPECT_TRUE(fs::is_empty(state / "asset_store/tmp"));
  // None of the refused uploads made an asset.
  EXPECT_EQ(vam->list_assets(false, "Bad0").size(), 0u);

  const auto not_gzip = work / "plain.tar.gz";
  // The name promises an archive but the content is plain text, so the refusal has to come from
  // reading the bytes.
  std::ofstream(not_gzip) << "not an archive";
  try {
    vam->client().create_asset("Plain", "version-1", AssetType::GENERIC, {}, not_gzip);
    FAIL();
  } catch (const utils::HttpError& error) {
    EXPECT_EQ(json::Json::parse(error.response().body).at("type"), "error/illegal_tar");
  }
}

TEST_F(SandboxAssetStore, FileAreaStreamsLargeFilesAndAnswersFaultsOnChosenFiles) {
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 generator(3);
  // 24 MiB and 5 bytes make 25,165,829: an odd length, so a transfer in blocks of an even size
  // must end with a shorter one.
  std::string big(24 * 1024 * 1024 + 5, '\0');
  for (auto& c : big) c = static_cast<char>(generator() & 0xFF);
  write_tree(work / "Big.suite", {{"big.bin", big}, {"small.txt", "small"}});
  const Version version = vam->create_asset(work / "Big.suite");
  const Index index = vam->client().get_index(*version.asset.id, "version-1").value();
  // Both the entry and its remote path are dereferenced unchecked, so this is only for files that
  // the version holds.
  const auto url_of = [&](const std::string& local_path) {
    return vam->file_downloader().file_url(*index.get_entry(local_path)->remote_path);
  };
  const auto& session = vam->requests_session();
  EXPECT_EQ(session.get(url_of("big.bin")).body, big);

  const std::string small_path = "/assets" + *index.get_entry("small.txt")->remote_path;
  // The 404 comes back as a response and is not tried again: the rule counts 1, so a second
  // attempt would have brought the file.
  sandbox.add_fault({{"status", 404}, {"path", small_path}, {"count", 1}});
  EXPECT_EQ(session.get(url_of("small.txt")).status_code, 404);
  // One 503 is absorbed by the session's retries: the second attempt is answered.
  sandbox.add_fault({{"status", 503}, {"path", small_path}, {"count", 1}});
  EXPECT_EQ(session.get(url_of("small.txt")).body, "small");
  // One recorded wait of 0.0 means one retry without delay. It also shows that the 404 before it
  // led to no wait.
  EXPECT_EQ(sleep.waits(), std::vector<double>{0.0});

  // Files the version does not hold, and paths that try to leave the store, are not found.
  const std::string base = sandbox.url() + "/assets" + version.url + "/files/";
  // %2F is an escaped slash: those paths gain their separators only when decoded,
  // "%2Fetc%2Fpasswd" becoming "/etc/passwd".
  for (const std::string path : {"missing.txt", "..%2F..%2Fasset.json", "../../asset.json", "%2Fetc%2Fpasswd"}) {
    EXPECT_EQ(session.get(base + path).status_code, 404) << path;
  }
  EXPECT_EQ(session.get(sandbox.url() + "/assets/not-a-version/files/x").status_code, 404);
}

TEST_F(SandboxAssetStore, AHeldAnswerWaitsUntilTheTestReleasesIt) {
  write_tree(work / "Held.suite", {{"a.txt", "a"}});
  const Version version = vam->create_asset(work / "Held.suite");
  const std::string versions_path = "/asset_manager/api/v1/assets/" + version.asset.id->str() + "/versions";
  // The value of "hold" is the name that release() is later called with.
  sandbox.add_fault({{"path", versions_path}, {"hold", "versions"}});
  // Forgets earlier requests, so that one seen on this path below can only come from the listing
  // started next.
  sandbox.clear_requests();
  // The call blocks until its answer is released, so it needs a thread of its own while the test
  // goes on.
  auto listed = std::async(std::launch::async, [&] { return vam->list_asset_versions(*version.asset.id); });
  // The request has come in; its answer waits.
  for (int i = 0; i < 600 && sandbox.requests(versions_path).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop gives up after 600 waits of 50 ms, about 30 seconds; this tells an arrived request
  // from a loop that ran out.
  ASSERT_FALSE(sandbox.requests(versions_path).empty());
  // Still unfinished after 300 ms although the request is in: the answer is being held.
  EXPECT_EQ(listed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(sandbox.release("versions"));
  ASSERT_EQ(listed.get().size(), 1u);
  // Released once, the name holds nothing more until a rule holds with it again.
  EXPECT_FALSE(sandbox.release("versions"));
  EXPECT_EQ(vam->list_asset_versions(*version.asset.id).size(), 1u);
}

TEST_F(SandboxAssetStore, StateLayoutOnDisk) {
  write_tree(work / "Login.suite", login_suite());
  const Version version = vam->create_asset(work / "Login.suite");
  const auto asset_dir = state / "asset_store/assets" / version.asset.id->str();
  const auto version_dir = asset_dir / "versions" / version.id();
  EXPECT_TRUE(fs::is_regular_file(asset_dir / "asset.json"));
  // The index is read back from disk rather than asked of the server, so this checks the stored
  // record itself.
  EXPECT_EQ(load_record_file<Index>(version_dir / "index.json").version_url, version.url);
  EXPECT_EQ(read_file(version_dir / "files/Scripts/Login.script"), login_suite().at("Scripts/Login.script"));
  // The URL is made of the two ids alone; the "versions" folder between them exists only on disk.
  EXPECT_EQ(version.url, "/" + version.asset.id->str() + "/" + version.id());
}

TEST_F(SandboxAssetStore, SeededAssetsServeTheirVersionsLikeUploadedOnes) {
  // v1 states its user and time while v2 leaves both out, so one seed covers given and default
  // values. The answer lists the assets in the order of the seed, which the indexes 0 and 1 below
  // rely on.
  const json::Json seeded = sandbox.seed_assets(
      json::Json::array({{{"name", "Seeded.suite"},
                          {"asset_type", "Generic"},
                          {"versions",
                           {{{"name", "v1"},
                             {"user", "bob"},
                             {"created", "2026-01-02T03:04:05+00:00"},
                             {"files", {{"Scripts/a.script", "A"}}}},
                            {{"name", "v2"}, {"files", {{"Scripts/a.script", "BB"}, {".vamignore", "Results/"}}}}}}},
                         {{"name", "Empty.suite"}, {"asset_type", "Generic"}}}));
  ASSERT_EQ(seeded.size(), 2u);
  const Uuid id(seeded[0].at("id").get<std::string>());
  const auto versions = vam->list_asset_versions(id);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].name, "v1");
  EXPECT_EQ(versions[0].user, "bob");
  EXPECT_EQ(versions[0].created.iso_format(), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(versions[1].user, "sandbox");
  // v2 must be the later one although its seed gives no time, or it would not be expected as the
  // latest version below.
  EXPECT_GT(versions[1].created.utc(), versions[0].created.utc());
  const auto latest = vam->get_latest_asset_version(id);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->name, "v2");

  vam->download_asset(work.path(), {.asset_id = id, .version_name = "v1", .download_dependencies = false});
  // A version without its own ignore file gets the default rules of a suite.
  std::ostringstream rules;
  tvf_suite_ignore_rules().write_vam_ignore(rules);
  EXPECT_EQ(read_tree(work / "Seeded.suite"), (Tree{{"Scripts/a.script", "A"}, {".vamignore", rules.str()}}));
  // Without this the second download would meet the files of v1, and the comparison could not show
  // what v2 brought by itself.
  fs::remove_all(work / "Seeded.suite");
  // No version name is given, so the latest version, v2, is fetched. It brings its own ignore
  // file, which is kept as seeded instead of the default rules.
  vam->download_asset(work.path(), {.asset_id = id, .download_dependencies = false});
  EXPECT_EQ(read_tree(work / "Seeded.suite"), (Tree{{"Scripts/a.script", "BB"}, {".vamignore", "Results/"}}));

  const Uuid empty(seeded[1].at("id").get<std::string>());
  EXPECT_TRUE(vam->list_asset_versions(empty).empty());
  const auto asset = vam->get_asset(empty);
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->asset_type, AssetType::GENERIC);
  EXPECT_FALSE(asset->latest_version.has_value());
}

TEST_F(SandboxAssetStore, SeedsThatCannotBeStoredAreRefusedWithTheReason) {
  // A single object is passed here instead of an array. Its name is what the "Taken.suite" case
  // below collides with.
  sandbox.seed_assets({{"name", "Taken.suite"}});
  const auto session = utils::create_requests_session(true);
  struct Case {
    json::Json seed;
    int status;
  };
  // 400 stands for a seed that is malformed or names an unusable path, 404 for a type or space
  // that is not known, and 409 for a clash, be it two versions "v" in one seed or an asset name
  // already in use.
  const Case cases[] = {
      {{{"versions", json::Json::array()}}, 400},                   // no name
      {{{"name", "a/b.suite"}}, 400},                               // not a folder name
      {{{"name", "X.suite"}, {"asset_type", "Spreadsheet"}}, 404},  // unknown type
      {{{"name", "X.suite"}, {"space_id", "5a7e0000-0000-4000-a000-00000000dead"}}, 404},
      {{{"name", "X.suite"}, {"versions", {{{"name", "v"}}, {{"name", "v"}}}}}, 409},
      {{{"name", "X.suite"}, {"versions", {{{"name", "v"}, {"created", "yesterday"}}}}}, 400},
      {{{"name", "X.suite"}, {"versions", {{{"name", "v"}, {"files", {{"../out.txt", "x"}}}}}}}, 400},
      {{{"name", "X.suite"}, {"versions", {{{"name", "v"}, {"files", {{"/etc/out.txt", "x"}}}}}}}, 400},
      {{{"name", "Taken.suite"}}, 409},
      {"not an object", 400},
  };
  for (const auto& c : cases) {
    // The request is built by hand so that the status of a refusal can be compared.
    utils::HttpRequest request;
    request.method = "POST";
    request.url = sandbox.url() + "/_sandbox/assets";
    request.body = json::compact(c.seed);
    EXPECT_EQ(session->send(request).status_code, c.status) << request.body;
  }
  // Several seeds have a valid asset name and fail only in a version or a file, so this also shows
  // that no asset is left behind from the valid part.
  EXPECT_EQ(vam->list_assets(true, "X.suite").size(), 0u);
  EXPECT_FALSE(fs::exists(state / "asset_store/out.txt"));
  EXPECT_FALSE(fs::exists("/etc/out.txt"));
}

TEST(SandboxSeedFile, SeedsAtStartAndKeepsWhatAKeptStateAlreadyHolds) {
  TempDir dir;
  const auto seeds = dir.write("seeds.json", R"([{"name": "Demo.suite", "versions": [{"name": "version-1"}]}])");
  const auto state = dir / "state";
  std::string first_id;
  // Both starts use the same state folder and seed file: the first stores the asset, the second
  // finds it there.
  for (int start = 0; start < 2; ++start) {
    // Lives for one pass only, so the first sandbox is gone before the second opens the state.
    // Being declared before the manager, it also outlives it.
    RunningSandbox sandbox({"--state", state.string(), "--seed", seeds.string()});
    auto config = AssetManagerConfig(sandbox.netloc());
    auto auth = iam::AuthConfig::from_token_url(sandbox.token_url());
    // Copied out first because auth is moved into .config below, and initialisers run in order:
    // reading the realm there would read a moved-from object.
    auto realm = auth.KEYCLOAK_REALM;
    config.token_manager = iam::TokenManager::client_credentials_grant(CLIENT_ID, CLIENT_SECRET,
                                                                       {.config = std::move(auth), .realm = realm});
    const AssetManager vam(std::move(config));
    const auto listed = vam.list_assets(false, "Demo.suite");
    // Exactly one asset after the second start means that the seed was not stored again under the
    // same name.
    ASSERT_EQ(listed.size(), 1u);
    if (start == 0) first_id = listed[0].id->str();
    // The same id shows that the asset was kept, not replaced by a new one of that name.
    EXPECT_EQ(listed[0].id->str(), first_id);
  }
  // A seed file that cannot be read or stored stops the start.
  for (const char* broken :
       {R"([{"versions": 1}])", R"([{"name": "Twice.suite", "versions": [{"name": "v"}, {"name": "v"}]}])"}) {
    // The first text has no name and a number for its versions; the second can be read but names
    // version "v" twice.
    dir.write("broken.json", broken);
    EXPECT_THROW(SandboxProcess(QOR_SANDBOX, {"--seed", (dir / "broken.json").string()}), std::runtime_error) << broken;
  }
}

}  // namespace
}  // namespace qor::test
