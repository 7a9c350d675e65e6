/*
 * Checks how two successive change sets fold into one and how a change set turns a version's index
 * into the next one. Folding also yields two lists, the paths whose contents must be stored and
 * those to be removed. A table covers each pairing of roles for a single path, and further tests
 * cover order and repeated names. Applying a change set reads the files it adds or modifies from a
 * folder, and either updates the whole index or throws and leaves it as it was.
 */
#include "asset_manager/common/records.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace qor::assets {
namespace {

// The values serve as positions in the NAMES arrays below, so their order must match those arrays.
enum class Role { NONE, ADDED, MODIFIED, DELETED };

// A change set naming "p" in one role; its entries carry `owner` as checksum so that the result
// shows whose entry it kept.
Changes naming(Role role, const char* owner) {
  Changes changes;
  const IndexEntry entry{"p", "/v/files/p", 1, owner};
  // For NONE no condition holds and the set stays empty. An added path is kept without an entry,
  // so its owner is lost, which is why the table gives "" for such results.
  if (role == Role::ADDED) changes.added.push_back("p");
  if (role == Role::MODIFIED) changes.modified.push_back(entry);
  if (role == Role::DELETED) changes.deleted.push_back(entry);
  return changes;
}

// One row of the table: what A and B did to "p", and what the combination must say about it.
struct CombineRow {
  Role a;
  Role b;
  Role c;             // how the result names "p"
  const char* owner;  // whose entry the result keeps ("" for added or nothing)
  bool stored;
  bool removed;
};

// GoogleTest finds this function by its name and the argument's namespace, and uses it to show a
// failing row in words instead of bytes.
void PrintTo(const CombineRow& row, std::ostream* out) {
  static const char* const NAMES[] = {"not named", "added", "modified", "deleted"};
  *out << "A " << NAMES[static_cast<int>(row.a)] << ", B " << NAMES[static_cast<int>(row.b)];
}

// "AddedThenModified": what A and then B did to the path.
std::string step_name(const CombineRow& row) {
  // These names become part of test names, which GoogleTest allows only letters, digits and
  // underscores, so "not named" from above would not do.
  static const char* const NAMES[] = {"Unnamed", "Added", "Modified", "Deleted"};
  return std::string(NAMES[static_cast<int>(row.a)]) + "Then" + NAMES[static_cast<int>(row.b)];
}

class CombineTable : public testing::TestWithParam<CombineRow> {};

TEST_P(CombineTable, FoldsOnePath) {
  const auto& row = GetParam();
  // The owners differ between the sets, so a result that took B's entry where A's belongs fails
  // the comparison. For example, modified by both must keep checksum "A", the state before either
  // change.
  const auto [c, store, remove] = naming(row.a, "A").combine(naming(row.b, "B"));
  const auto expected = naming(row.c, row.owner);
  EXPECT_EQ(c, expected);
  EXPECT_EQ(store, row.stored ? std::vector<std::string>{"p"} : std::vector<std::string>{});
  EXPECT_EQ(remove, row.removed ? std::vector<std::string>{"p"} : std::vector<std::string>{});
}

// Four roles on each side give 16 rows, each pair once, which also keeps the generated names
// unique. Added then deleted cancels out: the result names nothing, yet the contents stored for A
// must be removed. Deleted then added becomes modified, since the path existed before A.
INSTANTIATE_TEST_SUITE_P(Changes, CombineTable,
                         testing::Values(
                             // step 1: A added
                             CombineRow{Role::ADDED, Role::ADDED, Role::ADDED, "", false, false},
                             CombineRow{Role::ADDED, Role::MODIFIED, Role::ADDED, "", true, false},
                             CombineRow{Role::ADDED, Role::DELETED, Role::NONE, "", false, true},
                             CombineRow{Role::ADDED, Role::NONE, Role::ADDED, "", false, false},
                             // step 2: A modified
                             CombineRow{Role::MODIFIED, Role::MODIFIED, Role::MODIFIED, "A", true, false},
                             CombineRow{Role::MODIFIED, Role::DELETED, Role::DELETED, "A", false, true},
                             CombineRow{Role::MODIFIED, Role::NONE, Role::MODIFIED, "A", false, false},
                             CombineRow{Role::MODIFIED, Role::ADDED, Role::MODIFIED, "A", true, false},
                             // step 3: A deleted
                             CombineRow{Role::DELETED, Role::ADDED, Role::MODIFIED, "A", true, false},
                             CombineRow{Role::DELETED, Role::MODIFIED, Role::DELETED, "A", false, false},
                             CombineRow{Role::DELETED, Role::DELETED, Role::DELETED, "A", false, false},
                             CombineRow{Role::DELETED, Role::NONE, Role::DELETED, "A", false, false},
                             // step 4: only B names it
                             CombineRow{Role::NONE, Role::ADDED, Role::ADDED, "", true, false},
                             CombineRow{Role::NONE, Role::MODIFIED, Role::MODIFIED, "B", true, false},
                             CombineRow{Role::NONE, Role::DELETED, Role::DELETED, "B", false, false},
                             CombineRow{Role::NONE, Role::NONE, Role::NONE, "", false, false}),
                         [](const testing::TestParamInfo<CombineRow>& row) { return step_name(row.param); });

IndexEntry entry(const std::string& path, const char* owner = "") {
  return {path, "/v/files/" + path, 1, owner};
}

// Each output list is filled in the order of the table's steps: A's added, modified and deleted
// paths in A's order, then the paths only B names.
TEST(Changes, CombineKeepsStepOrderAcrossManyPaths) {
  Changes a;
  a.added = {"a1", "a2", "a3"};
  a.modified = {entry("m1", "A"), entry("m2", "A")};
  a.deleted = {entry("d1", "A"), entry("d2", "A")};
  Changes b;
  b.added = {"n1", "d2", "a1", "n2"};
  b.modified = {entry("a2", "B"), entry("n3", "B"), entry("m2", "B")};
  b.deleted = {entry("a3", "B"), entry("m1", "B"), entry("n4", "B")};

  const auto [c, store, remove] = a.combine(b);
  // "a1" is added by both and appears once, "a2" stays added although B modified it, and "a3" is
  // gone because B deleted it. "d2" is missing here because A had deleted it, so it counts as
  // modified.
  EXPECT_EQ(c.added, (std::vector<std::string>{"a1", "a2", "n1", "n2"}));
  EXPECT_EQ(c.modified, (std::vector<IndexEntry>{entry("m2", "A"), entry("d2", "A"), entry("n3", "B")}));
  EXPECT_EQ(c.deleted, (std::vector<IndexEntry>{entry("m1", "A"), entry("d1", "A"), entry("n4", "B")}));
  // "a2" comes from step 1, "m2" from step 2, "d2" from step 3 and the rest from step 4. "a1"
  // needs no storing, as in the added-twice row of the table.
  EXPECT_EQ(store, (std::vector<std::string>{"a2", "m2", "d2", "n1", "n2", "n3"}));
  EXPECT_EQ(remove, (std::vector<std::string>{"a3", "m1"}));
}

TEST(Changes, LaterSetNamingAPathTwiceCountsItOnceAsAdded) {
  Changes b;
  b.added = {"x"};
  b.modified = {entry("x", "B")};
  b.deleted = {entry("x", "B")};
  // Against an empty first set only step 4 applies; the added role is taken first, and the later
  // mentions of "x" are then skipped.
  const auto [c, store, remove] = Changes{}.combine(b);
  EXPECT_EQ(c.added, std::vector<std::string>{"x"});
  EXPECT_TRUE(c.modified.empty());
  EXPECT_TRUE(c.deleted.empty());
  EXPECT_EQ(store, std::vector<std::string>{"x"});
}

TEST(Changes, PathLists) {
  Changes changes;
  changes.added = {"z", "a"};
  changes.deleted = {entry("d2"), entry("d1")};
  changes.modified = {entry("m")};
  // The path lists keep the order of the entries, while all_paths returns a sorted set in which a
  // path can appear only once.
  EXPECT_EQ(changes.deleted_local_paths(), (std::vector<std::string>{"d2", "d1"}));
  EXPECT_EQ(changes.modified_local_paths(), std::vector<std::string>{"m"});
  EXPECT_EQ(changes.all_paths(), (std::set<std::string>{"a", "d1", "d2", "m", "z"}));
}

class ApplyChanges : public testing::Test {
 protected:
  ApplyChanges() {
    dir.write("new.txt", "new");
    dir.write("sub/changed.txt", "changed!");
    // Neither "keep1" nor "keep2" exists in the folder, so applying a change set must not need the
    // files of untouched entries.
    index = Index{"Suite", "/v/1", {entry("keep1"), entry("sub/changed.txt"), entry("gone"), entry("keep2")}};
  }

  test::TempDir dir;
  Index index;
};

TEST_F(ApplyChanges, BuildsTheNewVersionsEntries) {
  Changes changes;
  changes.added = {"new.txt"};
  changes.modified = {entry("sub/changed.txt")};
  changes.deleted = {entry("gone")};
  index.apply_changes(changes, "/v/2", dir.path());

  EXPECT_EQ(index.version_url, "/v/2");
  // One added, one modified and two kept entries make four. Added ones come first, then modified
  // ones, then the kept ones in their old order.
  ASSERT_EQ(index.entries.size(), 4U);
  EXPECT_EQ(index.entries[0],
            (IndexEntry{"new.txt", "/v/2/files/new.txt", 3, "c2a6b03f190dfb2b4aa91f8af8d477a9bc3401dc"}));
  // The fixture's entry had size 1 and an empty checksum, so the 8 bytes of "changed!" and the new
  // checksum must have been read from the file.
  EXPECT_EQ(index.entries[1], (IndexEntry{"sub/changed.txt", "/v/2/files/sub/changed.txt", 8,
                                          calculate_checksum(dir / "sub/changed.txt")}));
  EXPECT_EQ(index.entries[2], entry("keep1"));  // keeps the remote path of the version that stored it
  EXPECT_EQ(index.entries[3], entry("keep2"));
}

TEST_F(ApplyChanges, EmptyChangeSetOnlyMovesTheVersion) {
  const auto before = index.entries;
  index.apply_changes(Changes{}, "/v/9", dir.path());
  EXPECT_EQ(index.version_url, "/v/9");
  EXPECT_EQ(index.entries, before);
}

// Each set breaks one rule: changing or deleting an unknown path, adding one already there, naming
// one twice, leaving the folder, or adding a file that does not exist.
TEST_F(ApplyChanges, InconsistentChangeSetsFailAndLeaveTheIndexAlone) {
  const Index before = index;
  const auto with = [](auto fill) {
    Changes changes;
    fill(changes);
    return changes;
  };
  const std::vector<Changes> bad = {
      with([](Changes& c) { c.modified = {entry("unknown")}; }),
      with([](Changes& c) { c.deleted = {entry("unknown")}; }),
      with([](Changes& c) { c.added = {"keep1"}; }),
      with([](Changes& c) {
        c.added = {"new.txt", "new.txt"};
      }),
      with([](Changes& c) {
        // The addition is valid by itself, so only the repeated deletion can make this set fail,
        // and the addition must not remain in the index.
        c.added = {"new.txt"};
        c.deleted = {entry("gone"), entry("gone")};
      }),
      with([](Changes& c) { c.added = {"../outside.txt"}; }),
      with([](Changes& c) { c.added = {"/etc/hostname"}; }),
      with([](Changes& c) { c.added = {"missing.txt"}; }),
  };
  // The same index serves all rounds, so a leftover from one failure would also upset the rounds
  // after it.
  for (const auto& changes : bad) {
    EXPECT_ANY_THROW(index.apply_changes(changes, "/v/2", dir.path())) << write_record(changes);
    EXPECT_EQ(index, before) << write_record(changes);
  }
  // The numbers are positions in the list above, so new sets belong at its end. A broken rule
  // gives the library's own exception, while a missing file surfaces as the file system's error.
  EXPECT_THROW(index.apply_changes(bad[0], "/v/2", dir.path()), AssetManagerException);
  EXPECT_THROW(index.apply_changes(bad[5], "/v/2", dir.path()), AssetManagerException);
  EXPECT_THROW(index.apply_changes(bad[7], "/v/2", dir.path()), std::filesystem::filesystem_error);
}

TEST(Index, EntryLookup) {
  // Two entries share the path "a" and differ in checksum, so the lookups below show that the
  // first one wins. Paths are compared with case, and "A" finds nothing.
  const Index index{"S", "/v", {entry("a"), entry(".vamignore", "ign"), entry("a", "second")}};
  EXPECT_EQ(index.get_entry("a"), entry("a"));
  EXPECT_EQ(index.find_entry("a"), entry("a"));
  EXPECT_FALSE(index.get_entry("A"));
  EXPECT_EQ(index.get_ignore_rules_entry(), entry(".vamignore", "ign"));
  EXPECT_FALSE((Index{"S", "/v", {}}).get_ignore_rules_entry());
}

}  // namespace
}  // namespace qor::assets
