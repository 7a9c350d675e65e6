// Locks and the lock holder's unpublished version: lock, save, publish, unlock.
#include "asset_manager/common/records.hpp"
#include "asset_store_fixture.hpp"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace qor::assets;

// Every test starts from a published first version of Login.suite, made by SetUp, so `work` holds
// a copy of the latest version, which is what lock_asset demands.
class AssetLocks : public AssetStoreFixture {
 protected:
  void SetUp() override {
    write_tree(work / "Login.suite", login_suite());
    first = vam->create_asset(work / "Login.suite");
    id = *first.asset.id;
  }
  Version first;
  // GLOBAL_SPACE_ID is only a starting value; SetUp replaces it with the asset's id before a test
  // body runs.
  Uuid id{GLOBAL_SPACE_ID};
};

TEST_F(AssetLocks, SaveUploadsIntoTheUnpublishedVersionUntilPublished) {
  const Lock lock = vam->lock_asset(id, work.path()).value();
  EXPECT_EQ(lock.asset_name, "Login.suite");
  EXPECT_EQ(lock.user, "service-account-" + CLIENT_ID);
  EXPECT_GT(lock.expires, lock.created);
  EXPECT_EQ(vam->get_asset_lock_details(id), lock);

  // write_tree overwrites this one script and leaves the rest of the suite alone, so the save has
  // a single modified file to upload.
  write_tree(work / "Login.suite", {{"Scripts/Login.script", "saved once"}});
  const Version draft = vam->save_asset(id, work.path());
  EXPECT_EQ(draft.name, UNPUBLISHED_VERSION_NAME);
  // Saving also moves the working copy's stored index on to the draft, not just the server's
  // state.
  EXPECT_EQ(vam->get_current_version("Login.suite", work.path()), draft.url);
  // Only the lock holder sees it.
  EXPECT_EQ(vam->get_latest_asset_version(id)->url, draft.url);
  // Visibility depends on who asks, so a second client is needed: it still gets the first version
  // as the latest and cannot fetch the draft by name.
  const auto other = manager(OTHER_CLIENT_ID, OTHER_CLIENT_SECRET);
  EXPECT_EQ(other->get_latest_asset_version(id)->url, first.url);
  EXPECT_THROW(other->get_asset_version(id, std::string(UNPUBLISHED_VERSION_NAME)), VersionDoesNotExistException);
  // The version list leaves the draft out even for the lock holder, so only version-1 counts.
  EXPECT_EQ(vam->list_asset_versions(id).size(), 1u);

  // A second save goes on from the unpublished version.
  write_tree(work / "Login.suite", {{"Scripts/Second.script", "saved twice"}});
  // The draft is extended in place and keeps its url. The change set is measured against the
  // draft, not version-1: Second.script is the only added file.
  const Version again = vam->save_asset(id, work.path());
  EXPECT_EQ(again.url, draft.url);
  EXPECT_EQ(load_record_file<Changes>(work / "Login.suite/.vam/changes.json").added,
            std::vector<std::string>{"Scripts/Second.script"});

  // Publishing renames the draft but keeps its url, so the working copy's index stays valid. It
  // has to come before unlock_asset, which would discard an unpublished draft.
  const Version published = vam->publish_asset_version(id, "version-2").value();
  EXPECT_EQ(published.name, "version-2");
  EXPECT_EQ(published.url, draft.url);
  vam->unlock_asset(id, work.path());
  EXPECT_THROW(vam->get_asset_lock_details(id), AssetLockDoesNotExistException);
  EXPECT_EQ(vam->get_current_version("Login.suite", work.path()), published.url);
  const Index index = vam->client().get_index(id, "version-2").value();
  EXPECT_EQ(fetch_version(index).at("Scripts/Login.script"), "saved once");
  EXPECT_EQ(fetch_version(index).at("Scripts/Second.script"), "saved twice");
}

TEST_F(AssetLocks, UnlockDiscardsTheUnpublishedVersion) {
  vam->lock_asset(id, work.path());
  write_tree(work / "Login.suite", {{"Scripts/Login.script", "never published"}});
  vam->save_asset(id, work.path());
  // Unlocking without publishing sets the stored index back to version-1 but keeps the edited file
  // on disk. That is why report_changes then lists Login.script as modified.
  vam->unlock_asset(id, work.path());
  EXPECT_EQ(vam->get_current_version("Login.suite", work.path()), first.url);
  EXPECT_EQ(vam->get_latest_asset_version(id)->url, first.url);
  EXPECT_EQ(vam->report_changes(id, work.path()).at("modified"), std::vector<std::string>{"Scripts/Login.script"});
}

TEST_F(AssetLocks, OtherUsersAreKeptOut) {
  TempDir other_copy;
  // The copy includes .vam, so it counts as based on version-1 and only the lock can be the reason
  // for the refusals below.
  fs::copy(work / "Login.suite", other_copy / "Login.suite", fs::copy_options::recursive);
  const auto other = manager(OTHER_CLIENT_ID, OTHER_CLIENT_SECRET);
  vam->lock_asset(id, work.path());
  vam->lock_asset(id, work.path());  // the holder may lock again

  // A try block instead of EXPECT_THROW, because the message must name the holder. FAIL() ends the
  // test if nothing is thrown.
  try {
    other->lock_asset(id, other_copy.path());
    FAIL();
  } catch (const AssetLockedException& error) {
    EXPECT_NE(std::string(error.what()).find("service-account-" + CLIENT_ID), std::string::npos) << error.what();
  }
  EXPECT_THROW(other->save_asset(id, other_copy.path()), AssetLockedException);
  EXPECT_THROW(other->save_and_publish_new_asset_version(id, other_copy.path(), "version-2"), AssetLockedException);
  EXPECT_THROW(other->unlock_asset(id, other_copy.path()), AssetLockedException);
  EXPECT_THROW(other->publish_asset_version(id, "version-2"), AssetLockedException);

  // With the lock gone the errors change: saving now asks for a lock of one's own, and unlocking
  // finds none to release. Nothing was published meanwhile, so the other copy is still current and
  // can be locked.
  vam->unlock_asset(id, work.path());
  EXPECT_THROW(other->save_asset(id, other_copy.path()), AssetLockRequiredException);
  EXPECT_THROW(other->unlock_asset(id, other_copy.path()), AssetLockDoesNotExistException);
  EXPECT_EQ(other->lock_asset(id, other_copy.path())->user, "service-account-" + OTHER_CLIENT_ID);
}

TEST_F(AssetLocks, ALockNeedsACopyOfTheLatestVersion) {
  TempDir stale;
  // Copied before version-2 is published, so its index goes on naming version-1.
  fs::copy(work / "Login.suite", stale / "Login.suite", fs::copy_options::recursive);
  write_tree(work / "Login.suite", {{"Data/users.csv", "newer"}});
  vam->save_and_publish_new_asset_version(id, work.path(), "version-2");
  EXPECT_THROW(vam->lock_asset(id, stale.path()), VersionIsNotLatestException);
  // A folder without index cannot say which version it is based on.
  fs::remove_all(stale / "Login.suite/.vam");
  EXPECT_THROW(vam->lock_asset(id, stale.path()), AssetManagerException);
}

}  // namespace
}  // namespace qor::test
