// The download controller against the sandbox: the record it answers with through a download's
// life, downloads asked for while one runs, failures, cancellation and stopping, and what it
// leaves alone in the folders the server names.
#include "agent/asset_controller.hpp"
#include "asset_manager/common/records.hpp"
#include "asset_store_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace qor::assets;
using agent::AssetController;
using agent::DownloadStatus;

class DownloadController : public AssetStoreFixture {
 protected:
  DownloadController() : controller(std::shared_ptr<AssetManager>(manager())) { controller.start(); }

  Version create_suite(const std::string& name, int file_count = 3) {
    Tree files{{"SuiteInfo", "\xEF\xBB\xBF{helperSuitesInfo = (); helpedSuitesInfo = (); }"}};
    for (int i = 0; i < file_count; ++i) files["Scripts/s" + std::to_string(i) + ".script"] = std::to_string(i);
    write_tree(work / name, files);
    return vam->create_asset(work / name);
  }
  // The record once the download has ended (or after a generous while).
  json::Json result_when_ended() { return result_when_ended(controller); }
  static json::Json result_when_ended(AssetController& which) {
    for (int i = 0; i < 1500 && which.get_status() == DownloadStatus::IN_PROGRESS; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return which.get_result();
  }
  // A controller whose requests only a cancel or a stop ends: its time limit is far beyond the test.
  std::shared_ptr<AssetManager> patient_manager() {
    auto settings = config();
    settings.rest_timeout = utils::Seconds(600);
    return manager(std::move(settings));
  }
  // The version's record comes a byte each 100 ms: a minute or more.
  void trickle_version_record(const Version& version) const {
    sandbox.add_fault({{"trickle_ms", 100}, {"path", VERSIONS_PATH + version.id()}});
  }
  bool version_requested() const {
    for (int i = 0; i < 500 && sandbox.requests(VERSIONS_PATH).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !sandbox.requests(VERSIONS_PATH).empty();
  }
  void wait_for_file_requests(std::size_t count) const {
    for (int i = 0; i < 500 && sandbox.requests("/assets/").size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static inline const std::string VERSIONS_PATH = "/asset_manager/api/v1/versions/";
  TempDir suites;
  AssetController controller;
};

TEST_F(DownloadController, RecordFollowsADownloadToItsEnd) {
  EXPECT_EQ(json::compact(controller.get_result()), R"({"status":0,"error_message":null,"version":null})");
  const Version version = create_suite("Login.suite");
  controller.download_asset(suites.path().string(), version.id());
  EXPECT_EQ(controller.get_result().at("status"), 1);
  const json::Json ended = result_when_ended();
  EXPECT_EQ(ended.at("status"), 2);
  EXPECT_EQ(ended.at("error_message"), nullptr);
  EXPECT_EQ(ended.at("version"), record_to_json(version));
  EXPECT_EQ(read_file(suites / "Login.suite/Scripts/s2.script"), "2");

  // Cancelling a finished download drops its version.
  controller.cancel_download();
  EXPECT_EQ(json::compact(controller.get_result()), R"({"status":4,"error_message":null,"version":null})");
  EXPECT_EQ(controller.get_result().at("status"), 4);
}

TEST_F(DownloadController, ASecondRequestWhileOneRunsStartsNothing) {
  const Version slow = create_suite("Slow.suite");
  const Version other = create_suite("Other.suite");
  sandbox.add_fault({{"delay_ms", 1500}, {"path", "/assets/" + slow.asset.id->str()}, {"count", -1}});
  controller.download_asset(suites.path().string(), slow.id());
  TempDir elsewhere;
  controller.download_asset(elsewhere.path().string(), other.id());
  EXPECT_EQ(controller.get_result().at("status"), 1);
  EXPECT_EQ(result_when_ended().at("version").at("url"), slow.url);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // Once ended, the next request starts.
  controller.download_asset(elsewhere.path().string(), other.id());
  EXPECT_EQ(result_when_ended().at("status"), 2);
  EXPECT_TRUE(fs::exists(elsewhere / "Other.suite/Scripts/s0.script"));
}

TEST_F(DownloadController, FailuresAreReportedThroughTheRecord) {
  const Version version = create_suite("Login.suite");
  struct Case {
    std::string version_id;
    json::Json fault;
    std::string message;
  };
  const std::string missing_file =
      "/assets" +
      vam->client().get_index(*version.asset.id, "version-1")->get_entry("Scripts/s1.script")->remote_path.value();
  for (const Case& test :
       {Case{
            version.id(), {{"status", 404}, {"path", missing_file}}, "Failed to download 1 files, see log for details"},
        Case{"00000000-0000-4000-a000-00000000abcd", nullptr, ""}}) {
    if (!test.fault.is_null()) sandbox.add_fault(test.fault);
    controller.download_asset(suites.path().string(), test.version_id);
    const json::Json ended = result_when_ended();
    EXPECT_EQ(ended.at("status"), 3) << test.version_id;
    EXPECT_EQ(ended.at("version"), nullptr);
    if (!test.message.empty()) {
      EXPECT_EQ(ended.at("error_message"), test.message);
    }
    EXPECT_TRUE(ended.at("error_message").is_string());
  }
}

TEST_F(DownloadController, CancelDuringADownloadIsImmediateAndStopsTheTransfers) {
  const Version version = create_suite("Many.suite", 12);
  sandbox.add_fault({{"delay_ms", 2000}, {"path", "/assets/"}, {"count", -1}});
  sandbox.clear_requests();
  controller.download_asset(suites.path().string(), version.id());
  wait_for_file_requests(7);  // the ignore file, then max_connections files
  controller.cancel_download();
  EXPECT_EQ(json::compact(controller.get_result()), R"({"status":4,"error_message":null,"version":null})");

  std::this_thread::sleep_for(std::chrono::milliseconds(2800));
  EXPECT_EQ(sandbox.requests("/assets/").size(), 7u);
  EXPECT_FALSE(fs::exists(suites / "Many.suite/Scripts/s0.script"));
  EXPECT_EQ(controller.get_result().at("status"), 4);

  // The controller takes the next download.
  controller.download_asset(suites.path().string(), version.id());
  EXPECT_EQ(controller.get_result().at("status"), 1);
}

// A request of the download that the server answers at a trickle (alive, never done) holds the
// worker no longer than the cancel: the next download runs at once.
TEST_F(DownloadController, ACancelFreesTheWorkerFromAnAnswerThatTricklesIn) {
  const Version version = create_suite("Login.suite");
  AssetController patient(patient_manager());
  patient.start();
  trickle_version_record(version);
  patient.download_asset(suites.path().string(), version.id());
  ASSERT_TRUE(version_requested());
  patient.cancel_download();
  EXPECT_EQ(patient.get_result().at("status"), 4);

  patient.download_asset(suites.path().string(), version.id());
  EXPECT_EQ(result_when_ended(patient).at("status"), 2);
  EXPECT_EQ(read_file(suites / "Login.suite/Scripts/s2.script"), "2");
}

// The end of a session stops the controller while a request trickles in: the worker ends at once,
// and the abandoned download's record is left as it was.
TEST_F(DownloadController, StopEndsARequestThatTricklesIn) {
  const Version version = create_suite("Login.suite");
  AssetController patient(patient_manager());
  patient.start();
  trickle_version_record(version);
  patient.download_asset(suites.path().string(), version.id());
  ASSERT_TRUE(version_requested());
  auto stopped = std::async(std::launch::async, [&] { patient.stop(); });
  // Far less than the record takes to trickle in.
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(patient.get_result().at("status"), 1);
}

// The folders kept beside path's folder: "NAME (kept DATE TIME).EXT" and further numbered ones.
std::vector<fs::path> kept_beside(const fs::path& path) {
  std::vector<fs::path> kept;
  const std::string start = path.stem().string() + " (kept ";
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(start) && name.ends_with(")" + path.extension().string())) kept.push_back(entry.path());
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// The server picks the folder: a folder that is there under the asset's name but is not already
// this asset's working copy is set aside whole, and the version comes into a new folder; this
// asset's working copy is made to match the version.
TEST_F(DownloadController, AFolderThatIsNotThisAssetsWorkingCopyIsSetAside) {
  const Version version = create_suite("Documents");
  const Version other = create_suite("Other.suite");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;  // of the folder Documents
    bool set_aside;
  };
  const Case cases[] = {
      {"no_working_copy", [](const fs::path&) {}, true},
      {"working_copy_of_another_asset",
       [&](const fs::path& folder) {
         const Index index = *vam->client().get_index(*other.asset.id, other.name);
         store_index(folder, index);
       },
       true},
      {"working_copy_of_this_asset",
       [&](const fs::path& folder) { store_index(folder, *vam->client().get_index(*version.asset.id, version.name)); },
       false},
  };
  for (const auto& c : cases) {
    TempDir home;
    write_tree(home / "Documents", {{"tax-return.pdf", "mine"}, {"Scripts/s0.script", "my own text"}});
    c.prepare(home / "Documents");
    // Twice: the second download finds the first one's working copy and keeps it.
    for (int round = 0; round < 2; ++round) {
      controller.download_asset(home.path().string(), version.id());
      EXPECT_EQ(result_when_ended().at("status"), 2) << c.name;
      EXPECT_EQ(read_file(home / "Documents/Scripts/s0.script"), "0") << c.name;
      EXPECT_EQ(read_file(home / "Documents/Scripts/s1.script"), "1") << c.name;
      EXPECT_FALSE(fs::exists(home / "Documents/tax-return.pdf")) << c.name;
    }
    const auto kept = kept_beside(home / "Documents");
    ASSERT_EQ(kept.size(), c.set_aside ? 1u : 0u) << c.name;
    if (!c.set_aside) continue;
    EXPECT_EQ(read_file(kept[0] / "tax-return.pdf"), "mine") << c.name;
    EXPECT_EQ(read_file(kept[0] / "Scripts/s0.script"), "my own text") << c.name;
  }
}

// An empty folder under the asset's name is simply filled; a second foreign folder gets a name of
// its own beside the first one kept.
TEST_F(DownloadController, EmptyFoldersAreFilledAndKeptNamesNeverClash) {
  const Version version = create_suite("Login.suite");
  fs::create_directories(suites / "Login.suite");
  controller.download_asset(suites.path().string(), version.id());
  EXPECT_EQ(result_when_ended().at("status"), 2);
  EXPECT_TRUE(kept_beside(suites / "Login.suite").empty());
  for (const char* text : {"first", "second"}) {
    fs::remove_all(suites / "Login.suite/.vam");
    write_tree(suites / "Login.suite", {{"mine.txt", text}});
    controller.download_asset(suites.path().string(), version.id());
    EXPECT_EQ(result_when_ended().at("status"), 2);
  }
  const auto kept = kept_beside(suites / "Login.suite");
  ASSERT_EQ(kept.size(), 2u);
  std::set<std::string> texts;
  for (const auto& folder : kept) texts.insert(read_file(folder / "mine.txt"));
  EXPECT_EQ(texts, (std::set<std::string>{"first", "second"}));
}

// An asset folder that is a link is set aside as a link: nothing is written where it leads.
TEST_F(DownloadController, AnAssetFolderThatIsALinkIsSetAsideNotWrittenThrough) {
  const Version version = create_suite("Login.suite");
  TempDir elsewhere;
  write_tree(elsewhere.path(), {{"keep.txt", "kept"}});
  fs::create_directory_symlink(elsewhere.path(), suites / "Login.suite");
  controller.download_asset(suites.path().string(), version.id());
  EXPECT_EQ(result_when_ended().at("status"), 2);
  EXPECT_EQ(read_file(suites / "Login.suite/Scripts/s2.script"), "2");
  const auto kept = kept_beside(suites / "Login.suite");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(fs::is_symlink(kept[0]));
  EXPECT_EQ(read_file(elsewhere / "keep.txt"), "kept");
  EXPECT_FALSE(fs::exists(elsewhere / ".vam"));
  EXPECT_FALSE(fs::exists(elsewhere / "Scripts"));
}

TEST_F(DownloadController, ARefusedDownloadIsAFailureUnlessOneRuns) {
  controller.refuse_download("/home/tester", "v1", "out of reach");
  EXPECT_EQ(json::compact(controller.get_result()), R"({"status":3,"error_message":"out of reach","version":null})");

  const Version version = create_suite("Slow.suite");
  sandbox.add_fault({{"delay_ms", 1000}, {"path", "/assets/" + version.asset.id->str()}, {"count", -1}});
  controller.download_asset(suites.path().string(), version.id());
  controller.refuse_download("/home/tester", "v1", "out of reach");
  EXPECT_EQ(result_when_ended().at("status"), 2);
}

TEST_F(DownloadController, StopAbandonsTheDownloadAndRefusesNewOnes) {
  const Version version = create_suite("Login.suite");
  sandbox.add_fault({{"delay_ms", 1500}, {"path", "/assets/"}, {"count", -1}});
  controller.download_asset(suites.path().string(), version.id());
  controller.stop();
  EXPECT_EQ(controller.get_result().at("status"), 1);
  controller.stop();  // twice is harmless

  AssetController idle{std::shared_ptr<AssetManager>(manager())};
  idle.download_asset(suites.path().string(), version.id());
  const json::Json refused = idle.get_result();
  EXPECT_EQ(refused.at("status"), 3);
  EXPECT_EQ(refused.at("error_message"), "The download controller is not running");
}

}  // namespace
}  // namespace qor::test
