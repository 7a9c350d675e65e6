// The suite workflow against the sandbox's asset store: create an asset from a suite folder,
// report and upload changes as new versions, and what the store then holds.
#include "asset_manager/client/exception_translation.hpp"
#include "asset_manager/common/records.hpp"
#include "asset_store_fixture.hpp"
#include "iam/auth/auth_config.hpp"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace qor::assets;

// No asset exists when a test begins. Tests that need one call create_login_suite(), which also
// leaves a working copy with its index in `work`.
class AssetWorkflow : public AssetStoreFixture {
 protected:
  // Login.suite created from its folder in `work`.
  Version create_login_suite() {
    write_tree(work / "Login.suite", login_suite());
    return vam->create_asset(work / "Login.suite");
  }
  // Dereferences the optional id, so it is meant for versions returned by the server.
  Uuid asset_id(const Version& version) { return *version.asset.id; }
};

TEST_F(AssetWorkflow, CreateUploadsTheSuiteWithItsIgnoreFileAsTheFirstVersion) {
  const Version version = create_login_suite();
  EXPECT_EQ(version.name, "version-1");
  EXPECT_EQ(version.asset.name, "Login.suite");
  EXPECT_EQ(version.asset.asset_type, AssetType::TVF_SUITE);
  EXPECT_EQ(version.user, "service-account-" + CLIENT_ID);

  const Index index = vam->client().get_index(asset_id(version), "version-1").value();
  EXPECT_EQ(index.version_url, version.url);
  EXPECT_TRUE(index.get_ignore_rules_entry());
  // read_tree skips .vam but not .vamignore, which create_asset wrote into the folder. The
  // comparison therefore also proves that the ignore file was uploaded as part of the version.
  Tree expected = read_tree(work / "Login.suite");
  // The log is on disk but matches the Results/ rule, so the version must not have it.
  expected.erase("Results/Run 1/log.txt");
  EXPECT_EQ(fetch_version(index), expected);
  for (const auto& entry : index.entries) {
    // In a first version every file is newly uploaded, so each remote path derives from this
    // version's own url. Later versions can mix urls.
    EXPECT_EQ(*entry.remote_path, get_remote_path(*entry.local_path, version.url));
    EXPECT_EQ(*entry.checksum, calculate_checksum(work / "Login.suite" / *entry.local_path));
  }

  // The working copy names the new version; the archive is gone.
  EXPECT_EQ(vam->get_current_version("Login.suite", work.path()), version.url);
  EXPECT_EQ(read_file(work / "Login.suite/.vamignore"), "*.suite/Results/\n.DS_Store\n.timestamp\n.vam/\nResults/");
  EXPECT_FALSE(fs::exists(work / "Login.suite/.vam/Login.suite.tar.gz"));

  const auto listed = vam->list_assets(false, std::nullopt, "TVF Suite");
  // ASSERT rather than EXPECT, since the next lines index into the list.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Login.suite");
  EXPECT_EQ(listed[0].latest_version->url, version.url);
}

TEST_F(AssetWorkflow, CreateRefusesWhatIsNoFolderOrNoLegalNameBeforeSendingAnything) {
  // Empties the request log so that the check at the end sees only what these calls sent.
  sandbox.clear_requests();
  try {
    vam->create_asset(work / "Nothing.suite");
    FAIL();
  } catch (const AssetManagerException& error) {
    EXPECT_EQ(error.what(), (work / "Nothing.suite").string() + " is not a directory");
  }
  // The folder has to exist, or the call would fail for the missing directory instead of the name.
  fs::create_directories(work / "Bad.");
  EXPECT_THROW(vam->create_asset(work / "Bad."), IllegalAssetNameException);
  // Here the folder is fine and the explicit name "a:b" is what gets refused.
  EXPECT_THROW(vam->create_asset(work.path(), tvf_suite_ignore_rules(), "version-1", AssetType::GENERIC, "a:b"),
               IllegalAssetNameException);
  EXPECT_TRUE(sandbox.requests("/asset_manager").empty());
}

TEST_F(AssetWorkflow, ChangesAreReportedAndPublishedAsANewVersion) {
  const Version first = create_login_suite();
  const auto id = asset_id(first);
  const auto suite = work / "Login.suite";
  // The report holds all three keys even when nothing has changed.
  EXPECT_EQ(vam->report_changes(id, work.path()), (ChangeReport{{"added", {}}, {"deleted", {}}, {"modified", {}}}));

  // One file of each kind: Login.script is overwritten, New one.script is added and, below,
  // users.csv is removed. The new log under Results/ must not show up in the report.
  write_tree(suite, {{"Scripts/Login.script", "Click \"Sign in\"\n"},
                     {"Scripts/New one.script", "new"},
                     {"Results/Run 2/log.txt", "still ignored"}});
  fs::remove(suite / "Data/users.csv");
  // Kept to show that report_changes compares without rewriting the index. If it did rewrite it, a
  // later save would measure its changes from the wrong base.
  const auto stored_index_before = read_file(suite / ".vam/index.json");
  EXPECT_EQ(vam->report_changes(id, work.path()), (ChangeReport{{"added", {"Scripts/New one.script"}},
                                                                {"deleted", {"Data/users.csv"}},
                                                                {"modified", {"Scripts/Login.script"}}}));
  EXPECT_EQ(read_file(suite / ".vam/index.json"), stored_index_before);  // reporting stores nothing

  const Version second = vam->save_and_publish_new_asset_version(id, work.path(), "version-2");
  EXPECT_EQ(second.name, "version-2");
  EXPECT_NE(second.url, first.url);
  EXPECT_EQ(vam->get_current_version("Login.suite", work.path()), second.url);
  EXPECT_FALSE(fs::exists(suite / ".vam/Login.suite.tar.gz"));
  // changes.json stays behind after a successful upload, while the archive is removed.
  const auto changes = load_record_file<Changes>(suite / ".vam/changes.json");
  EXPECT_EQ(changes.added, std::vector<std::string>{"Scripts/New one.script"});
  EXPECT_EQ(changes.deleted_local_paths(), std::vector<std::string>{"Data/users.csv"});

  // The new version holds exactly the folder; unchanged files still come from version-1.
  const Index index = vam->client().get_index(id, "version-2").value();
  Tree expected = read_tree(suite);
  // read_tree knows nothing of ignore rules, so the logs of Run 1 and Run 2 are taken out by hand.
  std::erase_if(expected, [](const auto& file) { return file.first.starts_with("Results/"); });
  EXPECT_EQ(fetch_version(index), expected);
  // The modified script points below the second version's url, while the untouched image still
  // points below the first one's. A version's index can thus refer to files stored with earlier
  // versions.
  EXPECT_EQ(index.get_entry("Scripts/Login.script")->remote_path, get_remote_path("Scripts/Login.script", second.url));
  EXPECT_EQ(index.get_entry("Images/button.png")->remote_path, get_remote_path("Images/button.png", first.url));
  // After publishing, the stored index describes version-2, so the same folder has no changes
  // left.
  EXPECT_EQ(vam->report_changes(id, work.path()), (ChangeReport{{"added", {}}, {"deleted", {}}, {"modified", {}}}));

  const auto versions = vam->list_asset_versions(id);
  ASSERT_EQ(versions.size(), 2u);
  // Versions are listed oldest first, so the second entry is the latest.
  EXPECT_EQ(versions[1].url, vam->get_latest_asset_version(id)->url);
  EXPECT_EQ(vam->get_asset_version(id, "version-1")->url, first.url);
  EXPECT_EQ(vam->get_latest_version_file(id, "Scripts/Login.script"), "Click \"Sign in\"\n");
}

TEST_F(AssetWorkflow, UnchangedCopyStillUploadsAnEmptyChangeSet) {
  const Version first = create_login_suite();
  // Nothing was edited, yet this is no error: version-2 is published with an empty change set and
  // as many index entries as version-1.
  const Version second = vam->save_and_publish_new_asset_version(asset_id(first), work.path(), "version-2");
  EXPECT_EQ(load_record_file<Changes>(work / "Login.suite/.vam/changes.json"), Changes{});
  EXPECT_EQ(vam->client().get_index(asset_id(first), "version-2")->entries.size(),
            vam->client().get_index(asset_id(first), "version-1")->entries.size());
  EXPECT_EQ(second.name, "version-2");
}

TEST_F(AssetWorkflow, ACopyBehindTheLatestVersionIsRefused) {
  const Version first = create_login_suite();
  const auto id = asset_id(first);
  // A second working copy of the same version, elsewhere.
  TempDir elsewhere;
  // Copying .vam along makes this a full working copy that believes it is at version-1.
  fs::copy(work / "Login.suite", elsewhere / "Login.suite", fs::copy_options::recursive);

  write_tree(work / "Login.suite", {{"Scripts/Login.script", "first writer"}});
  // The server moves on to version-2 while the copy in `elsewhere` still names version-1.
  vam->save_and_publish_new_asset_version(id, work.path(), "version-2");

  write_tree(elsewhere / "Login.suite", {{"Data/users.csv", "second writer"}});
  // The edits touch different files, but they are not merged: being behind the latest version is
  // enough for a refusal.
  EXPECT_THROW(vam->save_and_publish_new_asset_version(id, elsewhere.path(), "version-3"), VersionIsNotLatestException);
  // The failed upload left its change set, and the stored index now describes the latest version.
  EXPECT_TRUE(fs::exists(elsewhere / "Login.suite/.vam/changes.json"));
  EXPECT_FALSE(fs::exists(elsewhere / "Login.suite/.vam/Login.suite.tar.gz"));
  EXPECT_EQ(vam->get_current_version("Login.suite", elsewhere.path()), vam->get_latest_asset_version(id)->url);
  // This copy is at version-2 and so up to date; the refusal comes from the name being taken.
  EXPECT_THROW(vam->save_and_publish_new_asset_version(id, work.path(), "version-2"), VersionAlreadyExistsException);
}

TEST_F(AssetWorkflow, AMissingIgnoreFileIsFetchedFromTheServer) {
  const Version first = create_login_suite();
  const auto suite = work / "Login.suite";
  // Without its rules the log under Results/ would count as added, and the ignore file itself as
  // deleted. The empty report shows that the file is restored before the folder is compared.
  fs::remove(suite / ".vamignore");
  const auto report = vam->report_changes(asset_id(first), work.path());
  EXPECT_EQ(report, (ChangeReport{{"added", {}}, {"deleted", {}}, {"modified", {}}}));
  EXPECT_EQ(read_file(suite / ".vamignore"), "*.suite/Results/\n.DS_Store\n.timestamp\n.vam/\nResults/");
}

TEST_F(AssetWorkflow, CurrentVersionIsAbsentWithoutAUsableIndex) {
  // Four ways to have no usable index, and each gives nullopt instead of an exception: a folder
  // without .vam, a missing folder, an illegal asset name and an index that is not valid JSON.
  fs::create_directories(work / "Plain.suite");
  EXPECT_EQ(vam->get_current_version("Plain.suite", work.path()), std::nullopt);
  EXPECT_EQ(vam->get_current_version("Missing.suite", work.path()), std::nullopt);
  EXPECT_EQ(vam->get_current_version("Bad.", work.path()), std::nullopt);
  write_tree(work / "Broken.suite", {{".vam/index.json", "{]"}});
  EXPECT_EQ(vam->get_current_version("Broken.suite", work.path()), std::nullopt);
}

TEST_F(AssetWorkflow, HelperSuitesBecomeDependenciesAndAreChecked) {
  write_tree(work / "Common.suite", {{"Scripts/Shared.script", "shared"}});
  const Version common = vam->create_asset(work / "Common.suite");
  write_tree(work / "Util.suite", {{"Scripts/Util.script", "util"}});
  // Created as GENERIC so that check_dependencies can be tried further down on an asset that is
  // not a suite.
  const Version util =
      vam->create_asset(work / "Util.suite", tvf_suite_ignore_rules(), "version-1", AssetType::GENERIC);

  // Common.suite is matched by the file name of its path. Missing.suite does not exist on the
  // server, but it is marked disabled, so it is passed over and creating the asset succeeds.
  const std::string suite_info =
      "{\n  helperSuitesInfo = ({filePath = \"../Common.suite\"; }, {filePath = \"/x/Missing.suite\"; disabled = 1; "
      "});\n  helpedSuitesInfo = ();\n}\n";
  write_tree(work / "Login.suite", login_suite());
  // Adds SuiteInfo to the files of the call before; it must be there before create_asset reads the
  // helpers.
  write_tree(work / "Login.suite", {{"SuiteInfo", suite_info}});
  const Version login = vam->create_asset(work / "Login.suite");
  const auto id = asset_id(login);

  const auto dependencies = vam->list_dependencies(id, "version-1");
  ASSERT_EQ(dependencies.size(), 1u);
  EXPECT_EQ(dependencies[0].url, common.url);
  // The same link seen from the other end: Common lists Login as a dependant.
  EXPECT_EQ(vam->list_dependants(asset_id(common), "version-1").at(0).url, login.url);

  // The server has Common and (added by hand) Util; the suite names Common and a new helper.
  vam->create_dependency(id, "version-1", asset_id(util), "version-1");
  // Only the local file changes here, so the server's dependencies stay as they were. Extra.suite
  // is never created, which is also why publishing version-2 fails at the end of the test.
  write_tree(work / "Login.suite",
             {{"SuiteInfo",
               "{helperSuitesInfo = ({filePath = \"../Common.suite\"; }, {filePath = \"../Extra.suite\"; }); "
               "helpedSuitesInfo = (); }"}});
  // Existing comes from the server and required from the local SuiteInfo. Missing is required
  // without existing, {Common, Extra} less {Common, Util} = {Extra}; extra is the reverse, {Util}.
  EXPECT_EQ(vam->check_dependencies(id, "version-1", work.path()),
            (DependencyReport{{"existing_asset_dependencies", {"Common.suite", "Util.suite"}},
                              {"required_asset_dependencies", {"Common.suite", "Extra.suite"}},
                              {"missing_asset_dependencies", {"Extra.suite"}},
                              {"extra_asset_dependencies", {"Util.suite"}}}));
  // A generic asset reports what the server has and nothing else.
  vam->create_dependency(asset_id(util), "version-1", asset_id(common), "version-1");
  EXPECT_EQ(vam->check_dependencies(asset_id(util), "version-1", work.path()),
            (DependencyReport{{"existing_asset_dependencies", {"Common.suite"}},
                              {"required_asset_dependencies", {}},
                              {"missing_asset_dependencies", {}},
                              {"extra_asset_dependencies", {}}}));

  // Removes the link added by hand, leaving Common alone. Deleting it a second time is an error,
  // not a silent success.
  vam->delete_dependency(id, "version-1", asset_id(util), "version-1");
  EXPECT_EQ(vam->list_dependencies(id, "version-1").size(), 1u);
  EXPECT_THROW(vam->delete_dependency(id, "version-1", asset_id(util), "version-1"),
               VersionDependencyDoesNotExistException);
  // Login already depends on Common, so this link would close a cycle.
  EXPECT_THROW(vam->create_dependency(asset_id(common), "version-1", id, "version-1"), IllegalDependencyException);

  // A new version names its helper suites again; one the server does not know is refused.
  EXPECT_THROW(vam->save_and_publish_new_asset_version(id, work.path(), "version-2"),
               AssetDependencyDoesNotExistException);
}

// The file path is a single segment of the url, so its slashes must survive the server's first
// decoding. A slash becomes %2F and then %252F on the wire, and a space %20 and then %2520; one
// decoding gives the %2F and %20 expected below.
TEST_F(AssetWorkflow, LatestVersionFileTravelsEncodedTwice) {
  const Version version = create_login_suite();
  // Drops the requests made while creating the asset, so that exactly one is left to look at.
  sandbox.clear_requests();
  EXPECT_EQ(vam->get_latest_version_file(asset_id(version), "Scripts/Helpers/Wait for it.script"), "Wait 2\n");
  const auto sent = sandbox.requests("/asset_manager/api/v1/assets");
  ASSERT_EQ(sent.size(), 1u);
  // The sandbox logs the path decoded once.
  EXPECT_EQ(sent[0]["path"], "/asset_manager/api/v1/assets/" + asset_id(version).str() +
                                 "/latest_version/files/Scripts%2FHelpers%2FWait%20for%20it.script");
  // A file missing from the version surfaces as the plain HttpError, not as one of the asset
  // exceptions.
  EXPECT_THROW(vam->get_latest_version_file(asset_id(version), "Nope.script"), utils::HttpError);

  const auto scripts = vam->get_latest_version_scripts(asset_id(version));
  ASSERT_EQ(scripts.size(), 1u);
  // Only the scripts are listed, in path order; the data file and the image are left out.
  EXPECT_EQ(scripts[0].scripts,
            (std::vector<std::string>{"Scripts/Helpers/Wait for it.script", "Scripts/Login.script"}));
}

TEST_F(AssetWorkflow, ArchivedAssetsAreListedOnRequestAndCannotChange) {
  const Version version = create_login_suite();
  const auto id = asset_id(version);
  EXPECT_TRUE(vam->archive_asset(id)->is_archived);
  // By default the list hides archived assets; passing true brings them back.
  EXPECT_TRUE(vam->list_assets().empty());
  EXPECT_EQ(vam->list_assets(true).size(), 1u);
  // The working copy is current and nobody holds a lock, so the archived state is the only cause
  // of these refusals.
  EXPECT_THROW(vam->lock_asset(id, work.path()), AssetArchivedException);
  EXPECT_THROW(vam->save_and_publish_new_asset_version(id, work.path(), "version-2"), AssetArchivedException);
  // Unarchiving returns the asset to the default list, which shows that archiving had removed
  // nothing.
  EXPECT_FALSE(vam->unarchive_asset(id)->is_archived);
  EXPECT_EQ(vam->list_assets().size(), 1u);
  vam->delete_asset(id);
  EXPECT_THROW(vam->get_asset(id), AssetDoesNotExistException);
}

TEST_F(AssetWorkflow, AssetsLiveInTheirSpace) {
  const Uuid space("3fa85f64-5717-4562-b3fc-2c963f66afa6");
  write_tree(work / "Login.suite", login_suite());
  // The sandbox knows only the shared space unless told otherwise.
  EXPECT_THROW(vam->create_asset(work / "Login.suite", tvf_suite_ignore_rules(), "version-1", AssetType::TVF_SUITE,
                                 std::nullopt, space),
               AssetManagerException);
  // Succeeds under the same name, so the refused attempt above left no asset behind. Only the
  // repeat on the next line finds the name taken.
  vam->create_asset(work / "Login.suite");
  EXPECT_THROW(vam->create_asset(work / "Login.suite"), AssetAlreadyExistsException);
  // The unknown space has no assets of its own, so the list is empty. With the last argument true,
  // the asset from the shared space is listed as well.
  EXPECT_TRUE(vam->list_assets(false, std::nullopt, std::nullopt, SuiteType::VAM, space).empty());
  EXPECT_EQ(vam->list_assets(false, std::nullopt, std::nullopt, SuiteType::VAM, space, true).size(), 1u);
  EXPECT_TRUE(vam->list_assets(false, "Other.suite").empty());
}

TEST_F(AssetWorkflow, AnotherSandboxOnTheSameStateServesTheStoredAssets) {
  const Version version = create_login_suite();
  // Runs beside the fixture's sandbox and shares its state folder, so it can only know the asset
  // from what the first one stored there.
  RunningSandbox restarted({"--state", state.path().string()});
  // Settings and token manager are built by hand, because config() and token_manager() both point
  // at the fixture's own sandbox.
  AssetManagerConfig settings(restarted.netloc());
  auto auth = iam::AuthConfig::from_token_url(restarted.token_url());
  auto realm = auth.KEYCLOAK_REALM;
  settings.token_manager = iam::TokenManager::client_credentials_grant(CLIENT_ID, CLIENT_SECRET,
                                                                       {.config = std::move(auth), .realm = realm});
  // Gets no recorders, so its waits are not captured by the fixture.
  AssetManager other(std::move(settings));
  // Compares the whole record, url included, so both servers must give the version the same url.
  EXPECT_EQ(other.get_latest_asset_version(*version.asset.id), version);
  const Index index = other.client().get_index(*version.asset.id, "version-1").value();
  EXPECT_EQ(index, vam->client().get_index(*version.asset.id, "version-1").value());
  // Downloads through the second sandbox and compares with the file on disk, which shows that the
  // stored bytes are shared and not just the records.
  const auto file = other.requests_session().get(other.file_downloader().file_url(*index.entries[0].remote_path));
  EXPECT_EQ(file.body, read_file(work / "Login.suite" / *index.entries[0].local_path));
}

}  // namespace
}  // namespace qor::test
