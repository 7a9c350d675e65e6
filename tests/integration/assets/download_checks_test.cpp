// Downloaded files are the ones the index names: a body of another size or SHA-1 is fetched once
// more, then fails the download, and never takes the place of what was on disk. Redirects of the
// file area are followed ten times at most.
#include "asset_store_fixture.hpp"
#include "support/log_capture.hpp"

#include <fstream>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace qor::assets;

// Uploads a small suite for each test, then has the sandbox answer for a chosen file with a wrong
// body or a redirect, and checks what the download leaves on disk and in the log. SetUp reads the
// server paths from the version's index; a fault on such a path replaces as many answers as its
// count says, after which the real file is served again. A test downloads into one folder
// throughout, so it empties that folder wherever files of an earlier pass could hide a failure.
const std::string USERS = "name,password\nalice,secret\n";

class DownloadChecks : public AssetStoreFixture {
 protected:
  void SetUp() override {
    Tree files = login_suite();
    files["SuiteInfo"] = "\xEF\xBB\xBF{helperSuitesInfo = (); helpedSuitesInfo = (); }";
    files["Data/users.csv"] = USERS;
    write_tree(work / "Checked.suite", files);
    version = vam->create_asset(work / "Checked.suite");
    const Index index = vam->client().get_index(*version.asset.id, version.name).value();
    // Faults are matched against the path of the request, which has "/assets" in front of the
    // index's remote path.
    users_on_server = "/assets" + index.get_entry("Data/users.csv")->remote_path.value();
    ignore_on_server = "/assets" + index.get_ignore_rules_entry()->remote_path.value();
  }

  void download() const { vam->download_asset(fresh.path(), {.asset_id = version.asset.id}); }
  fs::path users_file() const { return fresh / "Checked.suite" / "Data" / "users.csv"; }

  // What a broken transfer or a wrong store may deliver instead of USERS.
  static std::vector<std::pair<const char*, std::string>> wrong_bodies() {
    return {{"same size, other bytes", std::string(USERS.size(), 'x')},
            {"cut short", USERS.substr(0, 9)},
            {"longer", USERS + "mallory,secret\n"},
            {"empty", ""}};
  }

  TempDir fresh;
  Version version;
  std::string users_on_server;
  std::string ignore_on_server;
};

TEST_F(DownloadChecks, AWrongBodyIsFetchedOnceMore) {
  for (const auto& [name, body] : wrong_bodies()) {
    SCOPED_TRACE(name);
    fs::remove_all(fresh.path());
    // The status is 200, so only the comparison with the index can tell that the body is wrong.
    // With a count of 1 the repeated request gets the real file.
    sandbox.add_fault({{"path", users_on_server}, {"status", 200}, {"body", body}, {"count", 1}});
    LogCapture log;
    ASSERT_NO_THROW(download()) << log.text();
    EXPECT_EQ(read_file(users_file()), USERS);
    EXPECT_TRUE(log.contains("Downloading " + sandbox.url() + users_on_server +
                             " again: the file received does not match its index entry"))
        << log.text();
  }
}

TEST_F(DownloadChecks, AFileWrongTwiceFailsTheDownloadAndLeavesWhatWasThere) {
  for (const auto& [name, body] : wrong_bodies()) {
    SCOPED_TRACE(name);
    fs::remove_all(fresh.path());
    // A working copy whose csv the tester changed: the download would replace it.
    download();
    const std::string changed = "name,password\nbob,changed\n";
    // The temporary stream is closed at the end of this statement, so the change is on disk before
    // the download starts.
    std::ofstream(users_file(), std::ios::binary | std::ios::trunc) << changed;
    // Two wrong answers use up both the first fetch and its one repeat.
    sandbox.add_fault({{"path", users_on_server}, {"status", 200}, {"body", body}, {"count", 2}});
    LogCapture log;
    try {
      download();
      ADD_FAILURE() << "the download succeeded";
    } catch (const AssetManagerException& error) {
      // The number counts files, not attempts: two wrong bodies for one csv still make 1.
      EXPECT_STREQ(error.what(), "Failed to download 1 files, see log for details");
    }
    EXPECT_TRUE(log.contains("Error downloading " + sandbox.url() + users_on_server +
                             ": the file received does not match its index entry: "))
        << log.text();
    EXPECT_EQ(read_file(users_file()), changed);
    for (const auto& entry : fs::recursive_directory_iterator(fresh.path()))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

TEST_F(DownloadChecks, TheMismatchIsNamedBySizeOrBySha1) {
  // USERS has 14 + 13 = 27 bytes. Nine of them differ in size, 27 times 'x' can only differ in
  // SHA-1, and a 28th byte is already one too many.
  const struct {
    std::string body;
    std::string reason;
  } cases[] = {
      {USERS.substr(0, 9), "received 9 bytes, the index names 27"},
      {std::string(USERS.size(), 'x'),
       "its SHA-1 is 6fc065b11399e0d9523527aa593107f9301ec1f5, the index names "
       "b70088ab1c9e42ad864ac33885685df56e70aa59"},
      {USERS + "x", "more bytes arrived than the index names"},
  };
  for (const auto& [body, reason] : cases) {
    fs::remove_all(fresh.path());
    sandbox.add_fault({{"path", users_on_server}, {"status", 200}, {"body", body}, {"count", 2}});
    LogCapture log;
    EXPECT_THROW(download(), AssetManagerException);
    EXPECT_TRUE(log.contains("the file received does not match its index entry: " + reason)) << log.text();
  }
}

TEST_F(DownloadChecks, AWrongIgnoreFileIsFetchedOnceMoreThenFailsBeforeAnyFile) {
  sandbox.add_fault({{"path", ignore_on_server}, {"status", 200}, {"body", "*"}, {"count", 1}});
  ASSERT_NO_THROW(download());
  EXPECT_EQ(read_file(users_file()), USERS);

  fs::remove_all(fresh.path());
  // The second wrong answer meets the repeat as well, so no good ignore file ever arrives.
  sandbox.add_fault({{"path", ignore_on_server}, {"status", 200}, {"body", "*"}, {"count", 2}});
  try {
    download();
    ADD_FAILURE() << "the download succeeded";
  } catch (const AssetManagerException& error) {
    // Here the exception itself names the cause, where a wrong ordinary file only gives a count
    // and leaves the cause to the log.
    EXPECT_NE(std::string(error.what()).find("The .vamignore file of version"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("does not match its index entry"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(fs::exists(fresh / "Checked.suite" / ".vamignore"));
  // No fault was set for the csv, so its absence shows that the download ended before fetching it.
  EXPECT_FALSE(fs::exists(users_file()));
}

TEST_F(DownloadChecks, AFileIsFollowedThroughTenRedirectsButNotEleven) {
  // The file redirects to its own address, so the count alone sets the length of the chain. With
  // 10, the eleventh request gets the file; with 11, that request is answered by one more
  // redirect.
  const auto redirects = [&](int count) {
    return json::Json{{"path", users_on_server},
                      {"status", 302},
                      {"count", count},
                      {"headers", {{"Location", sandbox.url() + users_on_server}}}};
  };
  sandbox.add_fault(redirects(10));
  ASSERT_NO_THROW(download());
  EXPECT_EQ(read_file(users_file()), USERS);

  fs::remove_all(fresh.path());
  sandbox.add_fault(redirects(11));
  LogCapture log;
  EXPECT_THROW(download(), AssetManagerException);
  // A twelfth request would have been given the file, so its absence also shows that the failed
  // chain was not started again.
  EXPECT_FALSE(fs::exists(users_file()));
  EXPECT_TRUE(log.contains("Error downloading " + sandbox.url() + users_on_server)) << log.text();
}

}  // namespace
}  // namespace qor::test
