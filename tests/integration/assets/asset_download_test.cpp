// Downloading versions from the sandbox's asset store into working copies: fresh folders,
// modified copies with and without overwrite, dependencies and their helper paths, files the
// server fails to deliver, local paths that leave the folder, and cancelled downloads.
#include "asset_manager/common/records.hpp"
#include "asset_manager/common/suite_info.hpp"
#include "asset_manager/common/suite_info_modifier.hpp"
#include "asset_store_fixture.hpp"
#include "support/log_capture.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace qor::assets;

// As the client writes it back after a download, so that downloads leave it byte-identical.
const std::string EMPTY_SUITE_INFO = "\xEF\xBB\xBF{helperSuitesInfo = (); helpedSuitesInfo = (); }";

// Every progress call, in order.
class RecordingReport : public DownloadProgressReport {
 public:
  // Each override calls the base class first, so the figures the base keeps, such as
  // versions_to_download and the percentage, stay right for the tests that read them beside the
  // recorded calls.
  void on_start(const std::vector<Version>& versions) override {
    DownloadProgressReport::on_start(versions);
    calls.push_back("start " + std::to_string(versions.size()));
  }
  void on_start_download_version(const Version& version) override {
    DownloadProgressReport::on_start_download_version(version);
    calls.push_back("version " + version.asset.name);
  }
  void on_start_download_files(int count) override {
    DownloadProgressReport::on_start_download_files(count);
    calls.push_back("files " + std::to_string(count));
  }
  // File paths go to a list of their own: transfers run side by side, so their order can change
  // from run to run and would spoil an exact comparison of `calls`.
  void on_file_downloaded(const std::string& path) override {
    DownloadProgressReport::on_file_downloaded(path);
    files.push_back(path);
  }
  void on_end_download_version(const Version& version) override {
    DownloadProgressReport::on_end_download_version(version);
    calls.push_back("end " + version.asset.name);
  }
  // Entries read "start N", "version NAME", "files N" and "end NAME". Neither list is locked, so
  // read them after the blocking download_asset has returned.
  std::vector<std::string> calls;
  std::vector<std::string> files;
};

// The suites are written and uploaded from `work` and downloaded into `fresh`, so a test can
// compare the two folders without one being the other's working copy.
class AssetDownloads : public AssetStoreFixture {
 protected:
  // A test-tool suite (with its "SuiteInfo") uploaded from `work`.
  Version create_suite(const std::string& name, Tree files = login_suite(),
                       const std::string& suite_info = EMPTY_SUITE_INFO) {
    // Set last, so it replaces a "SuiteInfo" passed in `files`. It also counts as a file to fetch:
    // a suite made with one script reports "files 2".
    files["SuiteInfo"] = suite_info;
    write_tree(work / name, files);
    return vam->create_asset(work / name);
  }
  // The files a download of the version must give: the uploaded folder without what the
  // rules ignore.
  Tree uploaded(const std::string& name) {
    // Reads the folder as it is at the time of the call, not as it was when a version was made.
    // After a test edits and publishes the folder again, this gives the newer version's files.
    Tree tree = read_tree(work / name);
    // The slash keeps the match to the contents of the folder: "Results/Run 9/log.txt" goes, while
    // a file named "Results.txt" would stay.
    std::erase_if(tree, [](const auto& file) { return file.first.starts_with("Results/"); });
    return tree;
  }
  // Local paths of the files fetched from the file area since the request log was cleared (the
  // ignore file included).
  std::vector<std::string> fetched_files(const Version& version) const {
    std::vector<std::string> paths;
    for (const auto& request : sandbox.requests("/assets/")) {
      const std::string path = request.at("path");
      // Seven is the length of "/files/", so "/assets/.../files/Data/users.csv" becomes
      // "Data/users.csv".
      paths.push_back(path.substr(path.find("/files/") + 7));
      // An EXPECT rather than an ASSERT, which could not be used in a function that returns a
      // value. A request for another asset's files is reported and the list is still built.
      EXPECT_TRUE(path.starts_with("/assets/" + version.asset.id->str())) << path;
    }
    // Parallel transfers reach the server in no fixed order. Lists compared with this one must be
    // in byte order: ".vamignore", then "Data/...", then "Scripts/...".
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // Gives the path as faults and the request log use it. The version's index must hold local_path
  // and its entry must have a remote path, since neither is checked here.
  std::string file_path_on_server(const Version& version, const std::string& local_path) const {
    return "/assets" +
           vam->client().get_index(*version.asset.id, version.name)->get_entry(local_path)->remote_path.value();
  }

  TempDir fresh;
};

TEST_F(AssetDownloads, NewVersionIntoAnEmptyFolderIsTheUploadedTreeByteForByte) {
  const Version first = create_suite("Login.suite");
  const auto id = *first.asset.id;
  const auto suite = work / "Login.suite";
  // One file changed and two added, at both ends of the size range: 70000 bytes and none at all.
  // Removing Data/users.csv below adds the third kind of change.
  write_tree(suite, {{"Scripts/Login.script", "Click \"Sign in\"\n"},
                     {"Scripts/Deep/New one.script", std::string(70000, 'n')},
                     {"Data/empty.csv", ""}});
  fs::remove(suite / "Data/users.csv");
  // The folder passed is the parent, not the suite itself; the asset's name picks "Login.suite" in
  // it. download_asset takes its folder in the same way.
  EXPECT_EQ(vam->report_changes(id, work.path()),
            (ChangeReport{{"added", {"Data/empty.csv", "Scripts/Deep/New one.script"}},
                          {"deleted", {"Data/users.csv"}},
                          {"modified", {"Scripts/Login.script"}}}));
  const Version second = vam->save_and_publish_new_asset_version(id, work.path(), "version-2");

  auto report = std::make_shared<RecordingReport>();
  // With neither a version name nor a version id, the asset's latest version is taken, here
  // version-2.
  const Version downloaded = vam->download_asset(fresh.path(), {.asset_id = id, .progress_report = report});
  EXPECT_EQ(downloaded.url, second.url);
  const Tree tree = read_tree(fresh / "Login.suite");
  EXPECT_EQ(tree, uploaded("Login.suite"));
  EXPECT_TRUE(tree.contains(".vamignore"));
  // The working copy's index names the version it holds.
  EXPECT_EQ(load_index(fresh / "Login.suite").version_url, second.url);
  // The tree includes ".vamignore" but the announced count does not, hence the minus one.
  EXPECT_EQ(report->calls, (std::vector<std::string>{"start 1", "version Login.suite",
                                                     "files " + std::to_string(tree.size() - 1), "end Login.suite"}));
  EXPECT_EQ(report->get_percent_complete(), 100.0);
  // The ignore file is stored by its own request, not fetched again with the others.
  EXPECT_FALSE(std::count(report->files.begin(), report->files.end(), ".vamignore"));

  // An older version by name, and the same by its identifier.
  vam->download_asset(fresh.path(), {.asset_id = id, .version_name = "version-1"});
  // The copy has no local edits, so moving it to another version replaces the file even though
  // overwrite is not set.
  EXPECT_EQ(read_file(fresh / "Login.suite/Scripts/Login.script"), "Click \"Login\"\n");
  // version-1 lacks the file in this folder. The file is removed, and so is the folder it leaves
  // empty.
  EXPECT_FALSE(fs::exists(fresh / "Login.suite/Scripts/Deep"));
  vam->download_asset(fresh.path(), {.version_id = second.id()});
  EXPECT_EQ(read_tree(fresh / "Login.suite"), uploaded("Login.suite"));
}

TEST_F(AssetDownloads, OverModifiedCopyOverwriteDecidesWhatIsReplacedAndRemoved) {
  const Version version = create_suite("Login.suite");
  const auto copy = fresh / "Login.suite";
  const Tree original = uploaded("Login.suite");
  struct Case {
    bool overwrite;
    Tree expected_changes;  // what differs from the version afterwards ("" = absent)
  };
  // Three kinds of local change: a file of the version edited, a file the version does not know,
  // and a file the rules ignore. Removing Data/users.csv below adds a fourth.
  const Tree local_changes{{"Scripts/Login.script", "changed locally"},
                           {"Scripts/Mine/Only here.script", "mine"},
                           {"Results/Run 9/log.txt", "ignored"}};
  // Data/users.csv is in neither list because a missing file is fetched again in both cases.
  // Overwrite undoes the edit and removes the unknown file, but the ignored one survives it.
  for (const Case& test : {Case{false,
                                {{"Scripts/Login.script", "changed locally"},
                                 {"Scripts/Mine/Only here.script", "mine"},
                                 {"Results/Run 9/log.txt", "ignored"}}},
                           Case{true, {{"Results/Run 9/log.txt", "ignored"}}}}) {
    // Each case starts from a clean copy, otherwise the edits kept by the first case would be
    // carried into the second.
    fs::remove_all(copy);
    vam->download_asset(fresh.path(), {.asset_id = version.asset.id});
    write_tree(copy, local_changes);
    fs::remove(copy / "Data/users.csv");
    // Forgets the requests of the download that filled the copy, so fetched_files sees just the
    // one under test.
    sandbox.clear_requests();

    vam->download_asset(fresh.path(), {.asset_id = version.asset.id, .overwrite = test.overwrite});
    Tree expected = original;
    for (const auto& [path, bytes] : test.expected_changes) expected[path] = bytes;
    EXPECT_EQ(read_tree(copy), expected) << test.overwrite;
    // With overwrite the folder goes too, not just the script in it. read_tree is keyed by files,
    // so this needs a check of its own.
    EXPECT_EQ(fs::exists(copy / "Scripts/Mine"), !test.overwrite);
    // Only what is missing (and, with overwrite, what differs) is fetched.
    const std::vector<std::string> refetched =
        test.overwrite ? std::vector<std::string>{".vamignore", "Data/users.csv", "Scripts/Login.script"}
                       : std::vector<std::string>{".vamignore", "Data/users.csv"};
    // ".vamignore" is requested in both cases although nobody touched it. The edited script is
    // fetched again just with overwrite.
    EXPECT_EQ(fetched_files(version), refetched) << test.overwrite;
  }
}

TEST_F(AssetDownloads, DependenciesComeAlongAndHelperPathsPointAtThem) {
  const Version common = create_suite("Common.suite", {{"Scripts/Shared.script", "shared"}});
  // The helper suite is named in two forms, relative to the suite and through <Suite_Root>. The
  // helped suite has a Windows path, and `name` is a key that the rewrite has to carry over.
  const std::string suite_info =
      "{\n  helperSuitesInfo = ({filePath = \"../Common.suite\";\n}, {filePath = \"<Suite_Root>/Common.suite\"; });\n"
      "  helpedSuitesInfo = ({filePath = \"C:\\Elsewhere\\Other.suite\"; });\n  name = Login;\n}\n";
  const Version login = create_suite("Login.suite", login_suite(), suite_info);
  // Two helper paths name Common.suite, yet there is one dependency, and the helped suite adds
  // none.
  ASSERT_EQ(vam->list_dependencies(*login.asset.id, "version-1").size(), 1u);

  auto report = std::make_shared<RecordingReport>();
  vam->download_asset(fresh.path(), {.asset_id = login.asset.id, .progress_report = report});
  EXPECT_EQ(read_tree(fresh / "Common.suite"), uploaded("Common.suite"));
  // Compared by parsed content, because the download writes this "SuiteInfo" anew and its bytes
  // differ from the uploaded ones.
  const auto rewritten = SuiteInfoModifier(ReadWriteSuiteInfo(fresh / "Login.suite/SuiteInfo").get_suite_info_dict());
  // The relative path becomes the absolute path of the downloaded suite, while the <Suite_Root>
  // form stays as written.
  EXPECT_EQ(rewritten.get_helper_suites(),
            (std::vector<std::string>{(fresh / "Common.suite").string(), "<Suite_Root>/Common.suite"}));
  // The helped suite is not redirected to the download folder; its backslashes just become forward
  // slashes.
  EXPECT_EQ(rewritten.get_helped_suites(), std::vector<std::string>{"C:/Elsewhere/Other.suite"});
  EXPECT_EQ(rewritten.suite_info_dict().at("name"), "Login");
  // Each version prepares in list order; the transfers then run side by side.
  ASSERT_EQ(report->calls.size(), 7u);
  // Seven calls are one start, two versions, two file counts and two ends. The last two are left
  // out of the comparison, since either version may finish first.
  EXPECT_EQ(std::vector<std::string>(report->calls.begin(), report->calls.begin() + 5),
            (std::vector<std::string>{"start 2", "version Login.suite", "files 5", "version Common.suite", "files 2"}));
  // The requested version comes first in the list and its dependency after it.
  EXPECT_EQ(report->versions_to_download.at(1).url, common.url);

  // Without dependencies only the suite itself arrives.
  TempDir alone;
  vam->download_asset(alone.path(), {.asset_id = login.asset.id, .download_dependencies = false});
  EXPECT_TRUE(fs::exists(alone / "Login.suite/Scripts/Login.script"));
  EXPECT_FALSE(fs::exists(alone / "Common.suite"));
}

TEST_F(AssetDownloads, ASuiteWithoutReadableSuiteInfoFailsAfterItsFilesArrive) {
  // Uploaded without create_suite, which would add a "SuiteInfo".
  write_tree(work / "Bare.suite", login_suite());
  const Version version = vam->create_asset(work / "Bare.suite");
  EXPECT_THROW(vam->download_asset(fresh.path(), {.asset_id = version.asset.id}), UnableToLoadSuiteInfoException);
  // The exception comes from the step after the transfers, so the complete tree is already in
  // place.
  EXPECT_EQ(read_tree(fresh / "Bare.suite"), uploaded("Bare.suite"));
  // Generic assets have no "SuiteInfo" to rewrite.
  write_tree(work / "Data", {{"a.txt", "a"}});
  // The asset type makes the difference: this folder has no "SuiteInfo" either, yet its download
  // succeeds.
  const Version generic = vam->create_asset(work / "Data", tvf_suite_ignore_rules(), "version-1", AssetType::GENERIC);
  vam->download_asset(fresh.path(), {.asset_id = generic.asset.id});
  EXPECT_EQ(read_file(fresh / "Data/a.txt"), "a");
}

TEST_F(AssetDownloads, FilesTheServerFailsToDeliver) {
  Tree files;
  // Blanks in the names: requested percent-encoded, logged as the URL stands.
  for (int i = 0; i < 9; ++i) files["Scripts/s " + std::to_string(i) + ".script"] = "script " + std::to_string(i);
  // With "SuiteInfo": ten files to fetch (the ignore file comes by its own request).
  const Version version = create_suite("Ten.suite", files);
  const std::string missing = file_path_on_server(version, "Scripts/s 3.script");
  const std::string busy = file_path_on_server(version, "Scripts/s 5.script");
  // Without a blank in the server's path, the log check below would prove nothing about how the
  // URL is written.
  ASSERT_NE(missing.find(' '), std::string::npos);

  // The fault answers once, so a second attempt would have brought the file. That it stays missing
  // shows that a 404 is not retried.
  sandbox.add_fault({{"status", 404}, {"path", missing}, {"count", 1}});
  sandbox.add_fault({{"status", 503}, {"path", busy}, {"count", 2}});
  LogCapture log;
  try {
    // One file's failure does not stop the others: the exception comes with the count of failed
    // files, and the rest are in the folder by then.
    vam->download_asset(fresh.path(), {.asset_id = version.asset.id});
    FAIL();
  } catch (const AssetManagerException& error) {
    EXPECT_STREQ(error.what(), "Failed to download 1 files, see log for details");
  }
  EXPECT_TRUE(log.contains("Error downloading " + sandbox.url() + missing + ": status code: 404")) << log.text();
  Tree expected = uploaded("Ten.suite");
  expected.erase("Scripts/s 3.script");
  EXPECT_EQ(read_tree(fresh / "Ten.suite"), expected);
  // Answered 503 twice, the third attempt brought the file, after two waits.
  EXPECT_EQ(download_retries.retries(), (std::vector<int>{1, 2}));

  // A later download fetches what is missing.
  sandbox.clear_requests();
  vam->download_asset(fresh.path(), {.asset_id = version.asset.id});
  EXPECT_EQ(read_tree(fresh / "Ten.suite"), uploaded("Ten.suite"));
  EXPECT_EQ(fetched_files(version), (std::vector<std::string>{".vamignore", "Scripts/s 3.script"}));

  // 503 five times: the attempts are used up.
  fs::remove(fresh / "Ten.suite/Scripts/s 5.script");
  // The fault lasts for exactly five answers, so a sixth attempt would succeed and leave the file
  // in place.
  sandbox.add_fault({{"status", 503}, {"path", busy}, {"count", 5}});
  EXPECT_THROW(vam->download_asset(fresh.path(), {.asset_id = version.asset.id}), AssetManagerException);
  EXPECT_FALSE(fs::exists(fresh / "Ten.suite/Scripts/s 5.script"));
}

TEST_F(AssetDownloads, AFileSlowerThanTheDownloadTimeOutCountsAsFailed) {
  const Version version = create_suite("Slow.suite", {{"a.txt", "a"}, {"b.txt", "b"}});
  auto settings = config();
  // The limit is a tenth of the 3000 ms delay below. It belongs to a second manager, so the upload
  // above keeps the usual settings.
  settings.download_timeout = utils::Seconds(0.3);
  const auto slow_manager = manager(std::move(settings));
  sandbox.add_fault({{"delay_ms", 3000}, {"path", file_path_on_server(version, "b.txt")}});
  try {
    slow_manager->download_asset(fresh.path(), {.asset_id = version.asset.id});
    FAIL();
  } catch (const AssetManagerException& error) {
    EXPECT_STREQ(error.what(), "Failed to download 1 files, see log for details");
  }
  // The file that was not delayed arrives although the download as a whole fails.
  EXPECT_EQ(read_file(fresh / "Slow.suite/a.txt"), "a");
}

TEST_F(AssetDownloads, IndexEntriesThatLeaveTheFolderAreRefused) {
  const Version version = create_suite("Evil.suite", {{"a.txt", "a"}});
  Index index = vam->client().get_index(*version.asset.id, "version-1").value();
  // The bad entries are copies of a valid one and differ in their local path alone. The server
  // could deliver each of them, so a refusal can only come from that path.
  const auto a_entry = *index.get_entry("a.txt");
  for (const std::string bad :
       {"../escaped.txt", "Scripts/../../escaped.txt", "/tmp/escaped.txt", "./a.txt", "Scripts/x/../a.txt"}) {
    IndexEntry entry = a_entry;
    entry.local_path = bad;
    index.entries.push_back(entry);
  }
  const std::string index_path =
      "/asset_manager/api/v1/assets/" + version.asset.id->str() + "/versions/version-1/index";
  // The sandbox answers the index request with the altered index, while the store keeps the real
  // one.
  sandbox.add_fault({{"status", 200}, {"path", index_path}, {"body", record_to_json(index)}});
  try {
    vam->download_asset(fresh.path(), {.asset_id = version.asset.id});
    FAIL();
  } catch (const AssetManagerException& error) {
    // All five added entries are counted. "./a.txt" and "Scripts/x/../a.txt" would end inside the
    // folder and are refused as well, so the form of the path decides, not just where it leads.
    EXPECT_STREQ(error.what(), "Failed to download 5 files, see log for details");
  }
  // Both relative escapes would land here: "Scripts/../../escaped.txt" leaves Scripts with the
  // first step up and Evil.suite with the second.
  EXPECT_FALSE(fs::exists(fresh / "escaped.txt"));
  EXPECT_FALSE(fs::exists(fs::path("/tmp/escaped.txt")));
  EXPECT_EQ(read_file(fresh / "Evil.suite/a.txt"), "a");
}

// A link the tester keeps in a working copy is never written through: neither a folder of the
// version's files nor the working copy's own ".vam".
TEST_F(AssetDownloads, NothingIsWrittenThroughALinkInTheWorkingCopy) {
  const Version version =
      create_suite("Mine.suite", {{"shared/important.txt", "from the store"}, {"shared/new.txt", "new"}});
  vam->download_asset(fresh.path(), {.asset_id = version.asset.id});
  TempDir outside;
  // One of the version's two files exists behind the link and the other does not, so both
  // replacing and creating a file through it are tried.
  write_tree(outside.path(), {{"important.txt", "mine"}});
  fs::remove_all(fresh / "Mine.suite/shared");
  fs::create_directory_symlink(outside.path(), fresh / "Mine.suite/shared");
  LogCapture log;
  try {
    vam->download_asset(fresh.path(), {.asset_id = version.asset.id});
    ADD_FAILURE() << "the download went through the link";
  } catch (const AssetManagerException& error) {
    // Both files under `shared` count as failed, the existing one as well as the new one.
    EXPECT_STREQ(error.what(), "Failed to download 2 files, see log for details");
  }
  EXPECT_TRUE(log.contains("is a link: nothing is written through it")) << log.text();
  EXPECT_EQ(read_tree(outside.path()), (Tree{{"important.txt", "mine"}}));

  // fs::remove takes away the link itself and leaves the folder it leads to alone.
  fs::remove(fresh / "Mine.suite/shared");
  // The real ".vam" is moved, not emptied, so the link made next leads to a complete one and the
  // link itself is what is wrong with the copy.
  fs::rename(fresh / "Mine.suite/.vam", outside / "vam");
  fs::create_directory_symlink(outside / "vam", fresh / "Mine.suite/.vam");
  const Tree vam_before = read_tree(outside / "vam");
  EXPECT_ANY_THROW(vam->download_asset(fresh.path(), {.asset_id = version.asset.id}));
  EXPECT_EQ(read_tree(outside / "vam"), vam_before);
}

TEST_F(AssetDownloads, FailuresBeforeTheTransfers) {
  const Version version = create_suite("Login.suite");
  const auto id = *version.asset.id;
  // An unknown version name and a well-formed but unknown id end in the same exception type.
  EXPECT_THROW(vam->download_asset(fresh.path(), {.asset_id = id, .version_name = "version-9"}),
               VersionDoesNotExistException);
  EXPECT_THROW(vam->download_asset(fresh.path(), {.version_id = "00000000-0000-4000-a000-000000000009"}),
               VersionDoesNotExistException);
  // Cleared here because the two lookups above do reach the server. The check after the loop then
  // proves that bad arguments are refused before a request is sent.
  sandbox.clear_requests();
  EXPECT_THROW(vam->download_asset(fresh.path()), std::invalid_argument);
  // A version id from outside stays one path segment.
  for (const std::string bad : {"../../../spaces/api/v1/spaces", "..", "", "a\\b"}) {
    try {
      vam->download_asset(fresh.path(), {.version_id = bad});
      FAIL() << bad;
    } catch (const AssetManagerException& error) {
      EXPECT_EQ(error.what(), "Invalid version id: " + bad);
    }
  }
  EXPECT_TRUE(sandbox.requests().empty());

  auto settings = config();
  settings.rest_timeout = utils::Seconds(0.3);
  // Without retries the first timeout is final. The 2000 ms delay is well beyond the 0.3 s limit.
  settings.max_retries = 0;
  const auto impatient = manager(std::move(settings));
  const std::string asset_path = "/asset_manager/api/v1/assets/" + id.str();
  struct Case {
    std::string slow_path;
    std::string message;
  };
  // The message names what is known by then: the asset's id while the version is still being
  // looked up, and its name once the version's record is there and the index is late.
  for (const Case& test :
       {Case{asset_path + "/latest_version", "Failed to download asset " + id.str() + ". Timed out"},
        Case{asset_path + "/versions/version-1/index", "Failed to download asset Login.suite. Timed out"}}) {
    sandbox.add_fault({{"delay_ms", 2000}, {"path", test.slow_path}});
    try {
      impatient->download_asset(fresh.path(), {.asset_id = id});
      FAIL() << test.slow_path;
    } catch (const TimeoutException& error) {
      EXPECT_EQ(error.what(), test.message);
    }
  }
}

// A loop running on a thread of its own, as the download controller keeps one.
class LoopThread {
 public:
  // The guard keeps run() from returning while the loop has nothing to do. Members are built in
  // the order of declaration, so it must be declared before the thread that calls run().
  LoopThread() : work_(loop.get_executor()), thread_([this] { loop.run(); }) {}
  ~LoopThread() {
    // stop() makes run() return even though the guard still counts as work. Without it the join
    // would wait forever, and a thread not joined would end the program when destroyed.
    loop.stop();
    thread_.join();
  }
  boost::asio::io_context loop;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

TEST_F(AssetDownloads, ACancelledDownloadStopsItsTransfers) {
  Tree files;
  for (int i = 0; i < 12; ++i) files["f" + std::to_string(i) + ".txt"] = std::string(1000, 'x');
  const Version version = create_suite("Many.suite", files);
  // Added after the upload; the count of -1 keeps the delay on for every transfer instead of using
  // it up.
  sandbox.add_fault({{"delay_ms", 2500}, {"path", "/assets/"}, {"count", -1}});
  sandbox.clear_requests();

  LoopThread worker;
  std::shared_ptr<DownloadFuture> future =
      vam->download_asset_async(worker.loop, fresh.path(), {.version_id = version.id()});
  // Wait until the first transfers hang in the server's delay: the ignore file, then
  // max_connections files at once.
  for (int i = 0; i < 500 && sandbox.requests("/assets/").size() < 7; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Exactly seven, one ignore file and six parallel transfers. The suite has more files than that,
  // so some are still waiting when the cancel comes.
  ASSERT_EQ(sandbox.requests("/assets/").size(), 7u);
  bool called = false;
  // `called` is a plain variable read straight after cancel(), so the callback must have run
  // before cancel() returns.
  future->add_done_callback([&](DownloadFuture& done) { called = done.cancelled(); });
  EXPECT_TRUE(future->cancel());
  EXPECT_TRUE(called);
  EXPECT_TRUE(future->done());
  // A second cancel finds the future done and reports that it changed nothing.
  EXPECT_FALSE(future->cancel());

  // Had the transfers gone on, the delayed answers would have been written and the next files
  // asked for.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(sandbox.requests("/assets/").size(), 7u);
  for (const auto& [path, bytes] : files) EXPECT_FALSE(fs::exists(fresh / "Many.suite" / path)) << path;
  // A cancelled download has no version to give, so asking for the result throws.
  EXPECT_THROW(future->result(), AssetManagerException);
}

TEST_F(AssetDownloads, AsyncDownloadYieldsTheVersionOnItsLoop) {
  const Version version = create_suite("Login.suite");
  struct ThreadReport : DownloadProgressReport {
    void on_file_downloaded(const std::string& path) override {
      DownloadProgressReport::on_file_downloaded(path);
      // Written on the loop's thread and read by the test after it has waited on the promise,
      // which puts the two in order.
      thread = std::this_thread::get_id();
    }
    std::thread::id thread;
  };
  auto report = std::make_shared<ThreadReport>();
  LoopThread worker;
  std::promise<void> completed;
  const auto future =
      vam->download_asset_async(worker.loop, fresh.path(), {.version_id = version.id(), .progress_report = report});
  // The download may have ended before this line, so the wait below also relies on a callback
  // added late still being called.
  future->add_done_callback([&](DownloadFuture&) { completed.set_value(); });
  // Bounded, so that a download that hangs fails the test instead of blocking it.
  ASSERT_EQ(completed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(future->result().url, version.url);
  EXPECT_EQ(read_tree(fresh / "Login.suite"), uploaded("Login.suite"));
  EXPECT_NE(report->thread, std::this_thread::get_id());
  // The files of login_suite() and the "SuiteInfo", without the ignore file. The count also shows
  // that files were reported, so the thread id compared above was really set.
  EXPECT_EQ(report->files_downloaded, 5);
}

}  // namespace
}  // namespace qor::test
