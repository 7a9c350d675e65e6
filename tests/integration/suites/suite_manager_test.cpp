// The suite manager against qor-sandbox, without widgets: what it lists, scans, uploads and
// downloads, and what it tells its dialog.
#include "recording_dialog.hpp"
#include "suite_store.hpp"

#include "asset_manager/common/records.hpp"
#include "suites/suite_manager.hpp"
#include "support/env_guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using suites::SuiteState;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs a suite manager against a sandbox server and a temporary root folder, with a recording
// dialog in place of the window. The usual path is to seed suites in the store, call open() to
// build the manager and load its list, act on the manager, then compare the dialog's events and
// data with what is expected. In the plain fixture, jobs run inline, so a load, scan, upload or
// download has already told the dialog everything when the call returns. The overlapping tests use
// threaded jobs instead, where a job's end waits for run_next_end(). The manager works on the
// store and dialog, so it is declared after them and destroyed first.
struct SuiteManagerTest : ::testing::Test {
  SuiteStore store;
  RecordingDialog dialog;
  EnvGuard env;
  std::unique_ptr<suites::SuiteManager> manager;

  SuiteManagerTest() {
    // Creation times are shown in the local time zone.
    env.set("TZ", "UTC");
    // The C library rereads TZ here. Without this, a zone already in use could shift the fixed
    // times the rows expect, such as "11/02/26 at 10:30 AM".
    tzset();
  }
  ~SuiteManagerTest() override { tzset(); }

  // A second call replaces the manager, so a test can try another space id on the same store. The
  // events of the load stay in the dialog until take_events(), and a test that compares later
  // events has to empty them first.
  suites::SuiteManager& open(const std::string& space_id = SUITE_SPACE_ID) {
    manager = std::make_unique<suites::SuiteManager>(store.manager, store.root.path().string(), space_id, dialog,
                                                     std::make_unique<InlineJobs>());
    manager->load_suites();
    return *manager;
  }

  // Clearing the old deltas first keeps the result of an earlier scan from passing for this one. A
  // scan that reports no deltas fails the test with the events seen, and the empty result lets the
  // remaining checks run.
  Deltas scan(const std::optional<std::string>& name) {
    dialog.deltas.reset();
    manager->scan_suite(name);
    EXPECT_TRUE(dialog.deltas.has_value()) << "events: " << ::testing::PrintToString(dialog.events);
    return dialog.deltas.value_or(Deltas{});
  }
};

// Flattens a suite to the texts it shows, so that one comparison covers a whole line of the list.
// PrintTo lets a failed match print the fields instead of raw bytes.
struct Row {
  std::string name, state_text, local_version, remote_version, created_at, author;
  bool operator==(const Row&) const = default;
  friend void PrintTo(const Row& row, std::ostream* out) {
    *out << ::testing::PrintToString(
        std::vector{row.name, row.state_text, row.local_version, row.remote_version, row.created_at, row.author});
  }
};

// Keeps the order the dialog was given, which the tests rely on when they pick rows by index: with
// the four suites, 0 is Checkout, 1 Login, 2 payments and 3 Reports.
std::vector<Row> rows_of(const std::vector<suites::Suite>& suites) {
  std::vector<Row> rows;
  for (const auto& suite : suites) {
    rows.push_back({suite.name, suite.state_text(), suite.local_version_name(), suite.remote_version_name(),
                    suite.remote_version_created_at(), suite.remote_version_author()});
  }
  return rows;
}

// Every file of the tree as "path kind", files before folders at each level.
std::vector<std::string> listing(const suites::Folder& folder, const std::string& prefix = {}) {
  std::vector<std::string> out;
  for (const auto& [name, kind] : folder.get_files()) out.push_back(prefix + name + " " + kind);
  for (const auto* sub : folder.get_folders()) {
    // Each level adds its own name to the prefix, so c.script in Deeper in New in Scripts becomes
    // "Scripts/New/Deeper/c.script added". The folder passed in by the test adds no name of its
    // own.
    for (auto& line : listing(*sub, prefix + sub->name + "/")) out.push_back(std::move(line));
  }
  return out;
}

TEST_F(SuiteManagerTest, ListsLocalAndRemoteSuitesWithTheirStatesInCaseFoldedOrder) {
  // Gives one suite of each kind: Checkout is only on disk, Login is at its newest version,
  // payments is at version-1 of 2, and Reports is only on the server.
  FourSuites suites(store);
  // Suites of another space and assets of another type are not the space's suites.
  store.sandbox.seed_assets({{"name", "Shared.suite"}, {"versions", {{{"name", "version-1"}}}}});
  store.sandbox.seed_assets({{"name", "Generic.suite"},
                             {"space_id", SUITE_SPACE_ID},
                             {"asset_type", "Generic"},
                             {"versions", {{{"name", "v"}}}}});
  // Seeding sends requests too, so the record is emptied to leave just those of the load for the
  // count below.
  store.sandbox.clear_requests();
  open();
  EXPECT_THAT(dialog.take_events(), ElementsAre("busy", "not_busy", "populate_suites"));
  // The order tells case folding from a plain byte comparison, which would put "payments.suite"
  // last, after "Reports.suite", because lower-case letters follow upper-case ones.
  EXPECT_THAT(
      rows_of(dialog.suites),
      ElementsAre(Row{"Checkout.suite", "No remote version", "", "", "", ""},
                  Row{"Login.suite", "Up to date", "version-2", "version-2", "11/02/26 at 10:30 AM", "alice"},
                  Row{"payments.suite", "Out of date", "version-1", "version-2", "11/03/26 at 03:05 PM", "alice"},
                  Row{"Reports.suite", "No local version", "", "version-3", "11/04/26 at 10:00 AM", "alice"}));
  EXPECT_THAT(manager->get_local_suite_names(), ElementsAre("Checkout.suite", "Login.suite", "payments.suite"));
  // One listing of the assets and one of the versions of each remote suite.
  EXPECT_EQ(store.sandbox.requests("/asset_manager/api/v1/assets").size(), 4u);
}

TEST_F(SuiteManagerTest, LocalVersionsOfFoldersWithoutOrWithAForeignIndex) {
  const auto login = store.seed_suite("Login.suite", 3);
  const auto other = store.seed_suite("Other.suite", 1);
  // A folder named like a remote suite without an index is taken as the newest version...
  store.write_files("Login.suite",
                    {{"Scripts/Main.script", "put \"Login.suite version-3\"\n"}, {"SuiteInfo", EMPTY_SUITE_INFO}});
  // ...and one whose index names a version the suite does not list is of an unknown version.
  store.download(other);
  fs::create_directories(store.root / "Renamed.suite");
  // Moving the index makes two cases at once. Renamed.suite now has an index that names a version
  // of another asset, while Other.suite is left without one and so counts as its newest version,
  // version-1.
  fs::rename(store.suite_dir("Other.suite") / ".vam", store.root / "Renamed.suite" / ".vam");
  store.seed_suite("Renamed.suite", 1);
  open();
  EXPECT_THAT(
      rows_of(dialog.suites),
      ElementsAre(Row{"Login.suite", "Up to date", "version-3", "version-3", "11/02/26 at 11:30 AM", "alice"},
                  Row{"Other.suite", "Up to date", "version-1", "version-1", "11/02/26 at 09:30 AM", "alice"},
                  Row{"Renamed.suite", "Out of date", "<UNKNOWN>", "version-1", "11/02/26 at 09:30 AM", "alice"}));
  // The unknown local version decides the state here, just as an older known one does.
  EXPECT_EQ(scan("Renamed.suite").state, SuiteState::LOCAL_OUT_OF_DATE);
  // Without an index, the reported changes decide.
  EXPECT_EQ(scan("Login.suite").state, SuiteState::UP_TO_DATE);
  // The files are read at the time of the scan, so this edit shows without another load. The scan
  // before it found no changes because the folder was written with the content of version-3.
  store.write_files("Login.suite", {{"Scripts/Main.script", "changed\n"}});
  EXPECT_EQ(scan("Login.suite").state, SuiteState::REMOTE_OUT_OF_DATE);
  EXPECT_EQ(manager->get_asset_id("Login.suite").str(), login);
}

// Covers a scan for each kind of suite and one with no suite selected, which gives REMOTE_ONLY and
// an empty folder, the same as a suite that is not on disk.
TEST_F(SuiteManagerTest, ScanStatesOfEachKindOfSuite) {
  FourSuites suites(store);
  open();
  struct Case {
    std::optional<std::string> name;
    SuiteState state;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"Checkout.suite", SuiteState::LOCAL_ONLY, {"SuiteInfo added", "Scripts/Checkout.script added"}},
      {"Login.suite", SuiteState::UP_TO_DATE, {}},
      {"payments.suite", SuiteState::LOCAL_OUT_OF_DATE, {"Scripts/Main.script modified"}},
      {"Reports.suite", SuiteState::REMOTE_ONLY, {}},
      {std::nullopt, SuiteState::REMOTE_ONLY, {}},
  };
  for (const auto& c : cases) {
    // Drops the events of the load or of the case before, so the exact match at the end sees this
    // scan alone.
    dialog.take_events();
    const auto deltas = scan(c.name);
    EXPECT_EQ(deltas.suite_name, c.name);
    EXPECT_EQ(deltas.state, c.state) << c.name.value_or("none");
    EXPECT_EQ(listing(deltas.folder), c.files) << c.name.value_or("none");
    EXPECT_THAT(dialog.take_events(), ElementsAre("busy", "not_busy", "populate_deltas"));
  }
}

TEST_F(SuiteManagerTest, ScanArrangesAddedModifiedAndDeletedFilesInFolders) {
  FourSuites suites(store);
  store.write_files("Login.suite", {{"Data/users.csv", "name\nbob\n"},
                                    {"Scripts/New/b.script", "b"},
                                    {"Scripts/New/a.script", "a"},
                                    {"Scripts/New/Deeper/c.script", "c"},
                                    {"Results/log.txt", "ignored"}});
  // A deleted file must still appear in the tree although it is gone from the disk, in its old
  // folder and next to the folders that were added.
  fs::remove(store.suite_dir("Login.suite") / "Scripts" / "Main.script");
  open();
  const auto deltas = scan("Login.suite");
  EXPECT_EQ(deltas.state, SuiteState::REMOTE_OUT_OF_DATE);
  // Files come before folders at each level, which is why Deeper follows a.script and b.script.
  // Results/log.txt has no line because ignored files are not reported as added.
  EXPECT_THAT(listing(deltas.folder),
              ElementsAre("Data/users.csv modified", "Scripts/Main.script deleted", "Scripts/New/a.script added",
                          "Scripts/New/b.script added", "Scripts/New/Deeper/c.script added"));
}

// An upload is followed by a reload of the list, each with its own busy and not_busy. The message
// is set between the two as a lasting one, so it has to come before the second "busy".
TEST_F(SuiteManagerTest, UploadingANewVersionKeepsTheSuccessMessageThroughTheReload) {
  FourSuites suites(store);
  open();
  store.write_files("Login.suite", {{"Scripts/Main.script", "put \"changed\"\n"}});
  // Two versions exist, so the suggestion is version-3. It is just a proposal: the upload below
  // takes a name of a different form.
  EXPECT_EQ(manager->suggest_version_name("Login.suite"), "version-3");
  dialog.take_events();
  manager->upload_suite("Login.suite", "Release 3");
  EXPECT_THAT(dialog.take_events(), ElementsAre("transfer_started", "busy", "not_busy", "transfer_ended",
                                                "lasting information informational: Suite successfully uploaded",
                                                "busy", "not_busy", "populate_suites"));
  EXPECT_THAT(store.remote_version_names(suites.login_id), ElementsAre("version-1", "version-2", "Release 3"));
  // The test makes no load of its own after the upload, so the new version in this row comes from
  // the reload that the upload started.
  EXPECT_EQ(rows_of(dialog.suites)[1].state_text, "Up to date");
  EXPECT_EQ(rows_of(dialog.suites)[1].local_version, "Release 3");
  EXPECT_THAT(manager->get_existing_version_names("Login.suite"), ElementsAre("version-1", "version-2", "Release 3"));
  EXPECT_EQ(scan("Login.suite").state, SuiteState::UP_TO_DATE);
}

// A suite that is only on disk has no asset yet. Its first upload makes one with the suite's type
// and space, and the row then goes from "No remote version" to "Up to date".
TEST_F(SuiteManagerTest, UploadingALocalSuiteCreatesItsAssetInTheSpace) {
  FourSuites suites(store);
  open();
  EXPECT_EQ(manager->suggest_version_name("Checkout.suite"), "version-1");
  EXPECT_TRUE(manager->get_existing_version_names("Checkout.suite").empty());
  manager->upload_suite("Checkout.suite", "first");
  const auto listed = store.manager->list_assets(false, "Checkout.suite", std::nullopt, assets::SuiteType::VAM,
                                                 assets::Uuid(SUITE_SPACE_ID));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].asset_type, assets::AssetType::TVF_SUITE);
  const auto row = rows_of(dialog.suites)[0];
  // Leaves out the creation time and the author, which come from the upload itself and not from
  // seeded data with fixed values.
  EXPECT_EQ(std::vector({row.name, row.state_text, row.local_version, row.remote_version}),
            std::vector<std::string>({"Checkout.suite", "Up to date", "first", "first"}));
  EXPECT_EQ(scan("Checkout.suite").state, SuiteState::UP_TO_DATE);
}

// The asset exists but has no versions, so there is no newest version for the folder to stand for
// and its local version is "<UNKNOWN>". The suite is listed and scanned like a local one, but its
// asset id cannot be looked up, and the upload ends with that error. No reload follows a failed
// upload.
TEST_F(SuiteManagerTest, ARemoteSuiteWithoutVersionsFailsToUpload) {
  store.seed_suite_without_versions("Empty.suite");
  store.write_files("Empty.suite", {{"Scripts/Main.script", "x"}});
  open();
  EXPECT_THAT(rows_of(dialog.suites), ElementsAre(Row{"Empty.suite", "No remote version", "<UNKNOWN>", "", "", ""}));
  EXPECT_EQ(manager->suggest_version_name("Empty.suite"), "version-1");
  const auto deltas = scan("Empty.suite");
  EXPECT_EQ(deltas.state, SuiteState::LOCAL_ONLY);
  EXPECT_THAT(listing(deltas.folder), ElementsAre("Scripts/Main.script added"));
  dialog.take_events();
  manager->upload_suite("Empty.suite", "version-1");
  EXPECT_THAT(dialog.take_events(),
              ElementsAre("transfer_started", "busy", "not_busy", "transfer_ended",
                          "information error: Failed to upload suite: Unknown remote suite Empty.suite"));
  EXPECT_THROW(manager->get_asset_id("Empty.suite"), assets::AssetDoesNotExistException);
}

TEST_F(SuiteManagerTest, DownloadingARemoteSuiteReportsItsProgressAndReloads) {
  FourSuites suites(store);
  open();
  dialog.take_events();
  manager->download_suite("Reports.suite", true);
  EXPECT_THAT(dialog.take_events(),
              ElementsAre("transfer_started", "busy", "not_busy", "transfer_ended",
                          "lasting information informational: Downloaded version version-3 of suite Reports.suite",
                          "busy", "not_busy", "populate_suites"));
  EXPECT_EQ(store.read_files("Reports.suite").at("Scripts/Main.script"), "put \"Reports.suite version-3\"\n");
  // The dialog shares ownership of the progress, so the final numbers can still be read after the
  // transfer has ended.
  const auto progress = dialog.transfer->snapshot();
  EXPECT_EQ(progress.version_name, "version-3");
  // The script and "SuiteInfo" (".vamignore" comes beforehand, with the index).
  EXPECT_EQ(progress.files_done, 2);
  EXPECT_EQ(progress.total_files, 2);
  EXPECT_EQ(progress.bytes_done,
            fs::file_size(store.suite_dir("Reports.suite") / "Scripts" / "Main.script") + EMPTY_SUITE_INFO.size());
  EXPECT_EQ(rows_of(dialog.suites)[3].state_text, "Up to date");
}

// The local folder starts at version-1 with an edited script and an extra file. Keeping leaves
// both as they are; overwriting restores the script of version-2 and removes the extra file. In
// both cases the suite counts as version-2 afterwards.
TEST_F(SuiteManagerTest, DownloadKeepsOrReplacesLocalChangesAsChosen) {
  struct Case {
    bool overwrite;
    std::string main_script;
    bool extra_file_kept;
  };
  for (const Case& c :
       {Case{false, "my own change\n", true}, Case{true, "put \"payments.suite version-2\"\n", false}}) {
    SCOPED_TRACE(c.overwrite ? "overwrite" : "keep");
    // Each case changes the folder, so it gets a store, dialog and manager of its own instead of
    // those of the fixture.
    SuiteStore fresh;
    const auto id = fresh.seed_suite("payments.suite", 2);
    fresh.download(id, "version-1");
    fresh.write_files("payments.suite", {{"Scripts/Main.script", "my own change\n"}, {"Notes/mine.txt", "mine"}});
    RecordingDialog recording;
    suites::SuiteManager suites(fresh.manager, fresh.root.path().string(), SUITE_SPACE_ID, recording,
                                std::make_unique<InlineJobs>());
    suites.load_suites();
    suites.download_suite("payments.suite", c.overwrite);
    const auto files = fresh.read_files("payments.suite");
    EXPECT_EQ(files.at("Scripts/Main.script"), c.main_script);
    EXPECT_EQ(files.contains("Notes/mine.txt"), c.extra_file_kept);
    EXPECT_EQ(recording.suites[0].local_version_name(), "version-2");
  }
}

TEST_F(SuiteManagerTest, AFailedDownloadSaysWhyAndEnablesDownloadAgain) {
  FourSuites suites(store);
  open();
  // Added after open() on purpose: the versions of this suite lie under the same path, so an
  // earlier fault would make the load fail instead of the download.
  store.sandbox.add_fault({{"status", 404}, {"path", "/assets/" + suites.reports_id + "/"}, {"count", -1}});
  dialog.take_events();
  manager->download_suite("Reports.suite", true);
  EXPECT_THAT(dialog.take_events(),
              ElementsAre("transfer_started", "busy", "not_busy", "transfer_ended",
                          StartsWith("information error: Failed to download suite: "), "enable_download"));
}

TEST_F(SuiteManagerTest, ASuiteNameThatIsNoFolderNameIsListedButNothingIsWrittenForIt) {
  const auto id = store.seed_suite("Evil.suite", 1);
  // Real records are fetched and renamed, so the forged answers keep the shape the client expects
  // and differ in the name alone. The asset stored on the server is still called Evil.suite.
  auto asset = store.manager->get_asset(assets::Uuid(id)).value();
  auto version = store.manager->get_latest_asset_version(assets::Uuid(id)).value();
  asset.name = "../Evil.suite";
  version.asset.name = asset.name;
  // The server names the suite so that its folder would lie outside the root folder.
  const std::string api = "/asset_manager/api/v1/assets";
  store.sandbox.add_fault(
      {{"status", 200}, {"path", api}, {"body", json::Json::array({assets::record_to_json(asset)})}});
  store.sandbox.add_fault({{"status", 200},
                           {"path", api + "/" + id + "/versions"},
                           {"count", -1},
                           {"body", json::Json::array({assets::record_to_json(version)})}});
  store.sandbox.add_fault({{"status", 200},
                           {"path", api + "/" + id + "/latest_version"},
                           {"count", -1},
                           {"body", assets::record_to_json(version)}});
  open();
  ASSERT_EQ(dialog.suites.size(), 1u);
  EXPECT_EQ(rows_of(dialog.suites)[0].name, "../Evil.suite");
  EXPECT_EQ(rows_of(dialog.suites)[0].state_text, "No local version");
  dialog.take_events();
  // The name is accepted for display and refused when a folder would have to be made from it. The
  // error takes the ordinary path of a failed download.
  manager->download_suite("../Evil.suite", true);
  EXPECT_THAT(dialog.take_events(),
              ElementsAre("transfer_started", "busy", "not_busy", "transfer_ended",
                          "information error: Failed to download suite: ../Evil.suite is not a legal directory name on "
                          "all supported systems",
                          "enable_download"));
  // Seen from the root folder, "../Evil.suite" is a sibling of it, so the parent is checked. The
  // empty root shows that no index or partial folder was left behind either.
  EXPECT_FALSE(fs::exists(store.root.path().parent_path() / "Evil.suite"));
  EXPECT_TRUE(fs::is_empty(store.root.path()));
}

// A load replaces the list as a whole or not at all. One bad answer, even for a single suite's
// versions, ends it with a message and without populate_suites.
TEST_F(SuiteManagerTest, ALoadThatFailsSaysWhyAndKeepsTheListShownBefore) {
  FourSuites suites(store);
  open();
  const auto versions_path = "/asset_manager/api/v1/assets/" + suites.payments_id + "/versions";
  struct Case {
    std::string what;
    json::Json fault;
    std::string message_part;
  };
  const Case cases[] = {
      {"an error status mid-load", {{"status", 500}, {"path", versions_path}}, "Failure on demand"},
      {"garbage", {{"status", 200}, {"path", versions_path}, {"body", "<html>not json</html>"}}, "Version"},
      {"an asset list of the wrong shape",
       {{"status", 200}, {"path", "/asset_manager/api/v1/assets"}, {"body", json::Json::array({{{"name", 5}}})}},
       "Asset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each fault is used up by the load that follows it. That is why the cases do not disturb each
    // other and the load after the loop succeeds with nothing to clear.
    store.sandbox.add_fault(c.fault);
    dialog.take_events();
    manager->load_suites();
    const auto events = dialog.take_events();
    // Stops the test here when the count is wrong, because the next checks read events[2].
    ASSERT_EQ(events.size(), 3u) << ::testing::PrintToString(events);
    EXPECT_THAT(events[2], StartsWith("information error: Unable to load suites: "));
    EXPECT_THAT(events[2], HasSubstr(c.message_part));
    EXPECT_EQ(dialog.suites.size(), 4u);
  }
  // The next load finds everything again.
  manager->load_suites();
  // Row 2 is payments.suite, whose versions two of the faults had replaced. The suggestion below
  // shows that the manager's own data is whole again too, not just the dialog's list.
  EXPECT_EQ(rows_of(dialog.suites)[2].state_text, "Out of date");
  EXPECT_EQ(manager->suggest_version_name("payments.suite"), "version-3");
}

TEST_F(SuiteManagerTest, AMissingRootFolderOrABadSpaceFailsTheLoad) {
  fs::remove_all(store.root.path());
  open();
  EXPECT_THAT(dialog.events.back(), StartsWith("information error: Unable to load suites: "));
  dialog.take_events();
  // With the folder back, the space id is the one thing left that can fail. It is not a UUID, and
  // this is reported as a failed load, not thrown by open().
  fs::create_directories(store.root.path());
  open("not-a-space");
  EXPECT_THAT(dialog.events.back(), StartsWith("information error: Unable to load suites: "));
}

// The manager with its jobs on threads of their own, as in the window: requests can overlap.
struct OverlappingRequests : SuiteManagerTest {
  // Points into the manager, which owns the jobs, so it is valid as long as that manager lives.
  ThreadedJobs* jobs = nullptr;

  suites::SuiteManager& open_threaded() {
    auto threaded = std::make_unique<ThreadedJobs>();
    jobs = threaded.get();
    manager = std::make_unique<suites::SuiteManager>(store.manager, store.root.path().string(), SUITE_SPACE_ID, dialog,
                                                     std::move(threaded));
    manager->load_suites();
    // Waits for the first load and runs its end on the test's thread. From here on, a job's result
    // reaches the dialog when the test calls run_next_end(), which lets a test choose what happens
    // before it.
    EXPECT_TRUE(jobs->run_next_end());
    dialog.take_events();
    return *manager;
  }
  // Waits until the sandbox has been asked for a path (the request is then in flight).
  bool requested(const std::string& path) const {
    // Waits at most about 60 seconds (1200 times 50 ms). Earlier requests for the same path count
    // as well, so a test has to clear the record before it starts the request it waits for.
    for (int i = 0; i < 1200; ++i) {
      if (!store.sandbox.requests(path).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static std::string versions_path(const std::string& asset_id) {
    return "/asset_manager/api/v1/assets/" + asset_id + "/versions";
  }
};

TEST_F(OverlappingRequests, WhileAReloadRunsTheOldListStandsAndNothingStartsOnIt) {
  FourSuites suites(store);
  store.write_files("payments.suite", {{"Scripts/Main.script", "my own change\n"}, {"Notes/mine.txt", "mine"}});
  // Taken before anything runs, to compare at the end: an overwriting download that did start
  // would replace the edited script and remove the extra file.
  const Files payments_before = store.read_files("payments.suite");
  open_threaded();
  // The reload gets the other suites' versions, then waits for those of Reports.suite.
  store.sandbox.add_fault({{"path", versions_path(suites.reports_id)}, {"hold", "reload"}});
  store.sandbox.clear_requests();
  manager->load_suites();
  EXPECT_TRUE(manager->loading());
  EXPECT_TRUE(dialog.list_loading);
  ASSERT_TRUE(requested(versions_path(suites.reports_id)));
  ASSERT_TRUE(requested(versions_path(suites.payments_id)));

  // What the list shows is still what the last load found.
  EXPECT_THAT(manager->get_local_suite_names(), ElementsAre("Checkout.suite", "Login.suite", "payments.suite"));
  EXPECT_EQ(manager->get_asset_id("payments.suite").str(), suites.payments_id);
  // A selection or a Download of the old rows starts nothing.
  dialog.take_events();
  manager->scan_suite("payments.suite");
  manager->download_suite("payments.suite", true);
  manager->upload_suite("Checkout.suite", "version-1");
  // No event at all is expected, not even "busy" or "transfer_started": the three calls return
  // before a job begins.
  EXPECT_THAT(dialog.take_events(), ElementsAre());
  // Whether a suite is on disk is asked of the disk.
  EXPECT_TRUE(manager->exists_locally("payments.suite"));
  EXPECT_FALSE(manager->exists_locally("Reports.suite"));
  EXPECT_FALSE(manager->exists_locally("../suites"));

  // The release has to come before run_next_end(), which would otherwise wait for a job that is
  // still held and give up at its limit.
  EXPECT_TRUE(store.sandbox.release("reload"));
  ASSERT_TRUE(jobs->run_next_end());
  // The "busy" of this reload was taken along with the events above, so just its end is left.
  EXPECT_THAT(dialog.take_events(), ElementsAre("not_busy", "populate_suites"));
  EXPECT_FALSE(manager->loading());
  EXPECT_FALSE(dialog.list_loading);
  EXPECT_EQ(store.read_files("payments.suite"), payments_before);
}

TEST_F(OverlappingRequests, TwoScansAnsweredInReverseOrderShowTheLaterOne) {
  FourSuites suites(store);
  store.write_files("Login.suite", {{"Scripts/Main.script", "changed\n"}});
  open_threaded();
  // The first scan's answer waits; the second (a suite only on the server) needs no answer.
  store.sandbox.add_fault({{"path", "/asset_manager/api/v1/assets/" + suites.login_id}, {"hold", "first scan"}});
  store.sandbox.clear_requests();
  manager->scan_suite("Login.suite");
  ASSERT_TRUE(requested("/asset_manager/api/v1/assets/" + suites.login_id));
  manager->scan_suite("Reports.suite");
  // Runs the end of the second scan, the one job that can have finished while the first is held.
  // The first scan's end comes after it, in the reverse of the order they were started.
  ASSERT_TRUE(jobs->run_next_end());
  EXPECT_TRUE(store.sandbox.release("first scan"));
  ASSERT_TRUE(jobs->run_next_end());
  // Two scans start, but there is one not_busy and one result: the end of the outdated scan tells
  // the dialog nothing.
  EXPECT_THAT(dialog.take_events(), ElementsAre("busy", "busy", "not_busy", "populate_deltas"));
  ASSERT_TRUE(dialog.deltas);
  EXPECT_EQ(dialog.deltas->suite_name, "Reports.suite");
  EXPECT_EQ(dialog.deltas->state, SuiteState::REMOTE_ONLY);
}

TEST_F(OverlappingRequests, ALoadAnsweredAfterANewerOneIsDropped) {
  FourSuites suites(store);
  open_threaded();
  // The first load's listing of the space's suites waits; a suite comes on the server meanwhile.
  store.sandbox.add_fault({{"path", "/asset_manager/api/v1/assets"}, {"hold", "first load"}});
  store.sandbox.clear_requests();
  manager->load_suites();
  // The second load must not start before this, or the hold could catch its listing instead of the
  // first one's.
  ASSERT_TRUE(requested("/asset_manager/api/v1/assets"));
  store.seed_suite("Later.suite", 1);
  manager->load_suites();
  ASSERT_TRUE(jobs->run_next_end());
  EXPECT_TRUE(store.sandbox.release("first load"));
  ASSERT_TRUE(jobs->run_next_end());
  EXPECT_THAT(dialog.take_events(), ElementsAre("busy", "busy", "not_busy", "populate_suites"));
  EXPECT_THAT(rows_of(dialog.suites), Contains(Field(&Row::name, "Later.suite")));
  // One version exists, so version-2 is suggested. This asks the manager and not the dialog, and
  // shows that the older answer did not replace the manager's list either.
  EXPECT_EQ(manager->suggest_version_name("Later.suite"), "version-2");
}

TEST_F(SuiteManagerTest, AScanOfASuiteFolderThatCannotBeReadSaysWhy) {
  store.write_files("Locked.suite", {{"Scripts/Main.script", "x"}});
  store.write_files("Gone.suite", {{"Scripts/Main.script", "x"}});
  open();
  // Removed after the load, so the suite is still in the list and the scan is what finds the
  // folder missing.
  fs::remove_all(store.suite_dir("Gone.suite"));
  std::vector<std::string> unreadable = {"Gone.suite"};
  // The superuser reads every folder.
  if (geteuid() != 0) {
    fs::permissions(store.suite_dir("Locked.suite") / "Scripts", fs::perms::none);
    unreadable.push_back("Locked.suite");
  }
  for (const auto& name : unreadable) {
    dialog.take_events();
    manager->scan_suite(name);
    // A failed scan ends with the message and without populate_deltas, so no partial tree is
    // shown.
    EXPECT_THAT(dialog.take_events(),
                ElementsAre("busy", "not_busy", StartsWith("information error: Unable to get file changes: ")))
        << name;
  }
  // Gives the owner access again so that the temporary folder can be emptied and removed when the
  // store goes.
  fs::permissions(store.suite_dir("Locked.suite") / "Scripts", fs::perms::owner_all);
}

}  // namespace
}  // namespace qor::test
