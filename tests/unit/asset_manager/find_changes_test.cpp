/*
 * Checks what Index::find_changes reports when a recorded index is compared with a real folder in
 * a temporary directory. A test writes files, records them with entry_for or by hand, and compares
 * the added, modified and deleted lists. entry_for takes size and checksum from the disk at the
 * moment of the call, so a later write is what makes its entry differ. CountingChecksum shows
 * which files were read, while as_ordinary_user and error_of turn permission failures into a bool
 * and a text that can be compared.
 */
#include "asset_manager/common/records.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

namespace qor::assets {
namespace {

namespace fs = std::filesystem;

IndexEntry entry_for(const test::TempDir& dir, const std::string& local_path) {
  const auto path = dir / local_path;
  return {local_path, "/v/1/files/" + local_path, static_cast<std::int64_t>(fs::file_size(path)),
          calculate_checksum(path)};
}

// Counts how often each file is read for its checksum.
struct CountingChecksum {
  // The returned function copies this pointer, not the map, so the counts reach the test however
  // often the function itself is copied.
  std::shared_ptr<std::map<fs::path, int>> reads = std::make_shared<std::map<fs::path, int>>();

  ChecksumFunction function() const {
    return [reads = reads](const fs::path& path) {
      ++(*reads)[path];
      return calculate_checksum(path);
    };
  }
};

TEST(FindChanges, EmptyFolderReportsEveryEntryDeleted) {
  test::TempDir dir;
  const Index index{"S", "/v/1", {{"a", {}, 1, "x"}, {"b/c", {}, 2, "y"}, {".vamignore", {}, 3, "z"}}};
  const auto changes = index.find_changes(dir.path(), tvf_suite_ignore_rules());
  EXPECT_TRUE(changes.added.empty());
  EXPECT_TRUE(changes.modified.empty());
  EXPECT_EQ(changes.deleted, index.entries);
}

TEST(FindChanges, EmptyIndexReportsEveryNoticedFileAdded) {
  test::TempDir dir;
  dir.write("Scripts/Login.script", "x");
  dir.write("Results/run1/log.txt", "x");
  dir.write("Login.suite/Results/a.png", "x");
  dir.write(".vam/index.json", "{}");
  dir.write(".vamignore", "Results/");
  dir.write("SuiteInfo", "{}");
  const auto changes = Index{"S", "/v/1", {}}.find_changes(dir.path(), tvf_suite_ignore_rules());
  const std::set<std::string> added(changes.added.begin(), changes.added.end());
  // Top-level Results/, Results/ inside a *.suite folder and .vam/ are ignored by the default
  // rules; .vamignore itself matches none of them and is reported like a normal file.
  EXPECT_EQ(added, (std::set<std::string>{"Scripts/Login.script", ".vamignore", "SuiteInfo"}));
  EXPECT_TRUE(changes.deleted.empty());
}

TEST(FindChanges, SizeDecidesFirstAndChecksumOnlyWhenSizesAgree) {
  test::TempDir dir;
  dir.write("same.txt", "unchanged");
  dir.write("content.txt", "abcd");
  dir.write("grown.txt", "abc");
  // Recorded before the two rewrites below: content.txt stays at 4 bytes, grown.txt goes from 3 to
  // 6.
  Index index{"S", "/v/1", {entry_for(dir, "same.txt"), entry_for(dir, "content.txt"), entry_for(dir, "grown.txt")}};
  dir.write("content.txt", "abce");  // same size, other bytes
  dir.write("grown.txt", "abcdef");

  CountingChecksum counter;
  const auto changes = index.find_changes(dir.path(), IgnoreRules(), counter.function());
  EXPECT_EQ(changes.modified, (std::vector<IndexEntry>{index.entries[1], index.entries[2]}));
  EXPECT_TRUE(changes.added.empty());
  EXPECT_TRUE(changes.deleted.empty());
  // grown.txt is absent because 3 against 6 bytes already proves a change. The reads by entry_for
  // are not counted, as it calls calculate_checksum directly.
  EXPECT_EQ(*counter.reads, (std::map<fs::path, int>{{dir / "same.txt", 1}, {dir / "content.txt", 1}}));
}

TEST(FindChanges, IndexedFileThatTheRulesIgnoreCountsAsDeleted) {
  test::TempDir dir;
  dir.write("Results/old.log", "x");
  dir.write("keep.txt", "x");
  const Index index{"S", "/v/1", {entry_for(dir, "Results/old.log"), entry_for(dir, "keep.txt")}};
  const auto changes = index.find_changes(dir.path(), tvf_suite_ignore_rules());
  // Results/old.log still lies on disk with the recorded bytes; it counts as gone because the
  // rules hide it from the comparison.
  EXPECT_EQ(changes.deleted, std::vector<IndexEntry>{index.entries[0]});
  EXPECT_TRUE(changes.modified.empty());
  EXPECT_TRUE(changes.added.empty());
}

TEST(FindChanges, LinksCountByTheirTargets) {
  test::TempDir dir;
  dir.write("real/file.txt", "content");
  fs::create_symlink("real/file.txt", dir / "file-link.txt");
  fs::create_directory_symlink("real", dir / "folder-link");
  fs::create_symlink("nowhere", dir / "dangling");
  const auto changes = Index{"S", "/v/1", {}}.find_changes(dir.path(), IgnoreRules());
  const std::set<std::string> added(changes.added.begin(), changes.added.end());
  // The folder link is not descended; a dangling link is no file.
  EXPECT_EQ(added, (std::set<std::string>{"real/file.txt", "file-link.txt"}));
}

// A working copy of a few thousand files in nested folders, with every kind of difference.
TEST(FindChanges, ManyFilesAreEachReadAtMostOnceAndOnlyWhenTheSizeMatches) {
  test::TempDir dir;
  Index index{"Big", "/v/7", {}};
  std::set<fs::path> size_matches;
  std::set<std::string> expect_added;
  std::set<std::string> expect_modified;
  std::set<std::string> expect_deleted;
  for (int i = 0; i < 3000; ++i) {
    // 7, 13 and 5 share no factor, so within 455 numbers each of the 91 folders gets every kind of
    // difference; the running number keeps the paths unique.
    const std::string local = "f" + std::to_string(i % 7) + "/g" + std::to_string(i % 13) + "/file" + std::to_string(i);
    // Lengths run from 0 to 49, so file 50 is an unchanged empty file: its size 0 matches and it
    // is still read.
    const std::string content(static_cast<std::size_t>(i % 50), static_cast<char>('a' + i % 26));
    switch (i % 5) {
      case 0:  // unchanged
        dir.write(local, content);
        index.entries.push_back(entry_for(dir, local));
        size_matches.insert(dir / local);
        break;
      case 1:  // same size, other content
        dir.write(local, content + "x");
        index.entries.push_back(entry_for(dir, local));
        // For i = 51 the content is "z", so "zx" becomes "zy": 2 bytes both times, and just the
        // checksum can tell.
        dir.write(local, content + "y");
        size_matches.insert(dir / local);
        expect_modified.insert(local);
        break;
      case 2:  // other size
        dir.write(local, content);
        index.entries.push_back(entry_for(dir, local));
        dir.write(local, content + "zz");
        expect_modified.insert(local);
        break;
      case 3:  // only local
        dir.write(local, content);
        expect_added.insert(local);
        break;
      default:  // only in the index
        index.entries.push_back({local, "/v/7/files/" + local, 5, "0000"});
        expect_deleted.insert(local);
    }
  }
  CountingChecksum counter;
  const auto changes = index.find_changes(dir.path(), IgnoreRules(), counter.function());

  std::set<fs::path> read;
  for (const auto& [path, count] : *counter.reads) {
    EXPECT_EQ(count, 1) << path;
    read.insert(path);
  }
  // Equality works both ways: no file with a matching size was skipped, and no added or resized
  // file was read.
  EXPECT_EQ(read, size_matches);
  const auto as_set = [](const std::vector<std::string>& paths) {
    return std::set<std::string>(paths.begin(), paths.end());
  };
  EXPECT_EQ(as_set(changes.added), expect_added);
  EXPECT_EQ(as_set(changes.modified_local_paths()), expect_modified);
  EXPECT_EQ(as_set(changes.deleted_local_paths()), expect_deleted);
  // Deleted entries keep the index order.
  std::vector<std::string> indexed_deleted;
  for (const auto& e : index.entries) {
    if (expect_deleted.contains(*e.local_path)) indexed_deleted.push_back(*e.local_path);
  }
  EXPECT_EQ(changes.deleted_local_paths(), indexed_deleted);
}

// Runs check with the rights of an ordinary user, so that permissions hold also when the tests
// run as root: then in a child process that gives its rights up. Returns what check returned.
bool as_ordinary_user(const fs::path& dir, const std::function<bool()>& check) {
  if (geteuid() != 0) return check();
  // The child loses root's rights and must still be able to enter the test folder.
  fs::permissions(dir, fs::perms::all);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. If either
    // call fails, check is skipped and the child reports failure.
    const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && check();
    // _exit ends the child on the spot, so destructors and exit handlers inherited from the parent
    // do not run a second time.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal has no exit code and counts as a failed check.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives the message and first path of a filesystem_error, separated by a space. That handler must
// come before the one for std::exception, its base class, which would otherwise take the error and
// lose the path.
template <class F>
std::string error_of(F&& action) {
  try {
    action();
  } catch (const fs::filesystem_error& error) {
    return error.code().message() + " " + error.path1().string();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "no error";
}

TEST(FindChanges, UnreadableFileWithMatchingSizeFailsWithTheSystemError) {
  test::TempDir dir;
  dir.write("secret.txt", "abc");
  const Index index{"S", "/v/1", {entry_for(dir, "secret.txt")}};
  fs::permissions(dir / "secret.txt", fs::perms::none);
  const auto expected =
      std::make_error_code(std::errc::permission_denied).message() + " " + (dir / "secret.txt").string();
  EXPECT_TRUE(as_ordinary_user(
      dir.path(), [&] { return error_of([&] { index.find_changes(dir.path(), IgnoreRules()); }) == expected; }));
  // With another size it is modified without being read.
  const Index other{"S", "/v/1", {{"secret.txt", {}, 99, "x"}}};
  // The file has 3 bytes against 99 in the index; its size can be asked for without the right to
  // read it.
  EXPECT_TRUE(
      as_ordinary_user(dir.path(), [&] { return other.find_changes(dir.path(), IgnoreRules()).modified.size() == 1; }));
}

TEST(FindChanges, UnreadableFolderFailsUnlessIgnored) {
  test::TempDir dir;
  dir.write("locked/a.txt", "x");
  dir.write("Results/locked/b.txt", "x");
  fs::permissions(dir / "Results/locked", fs::perms::none);
  const Index empty{"S", "/v/1", {}};
  // The ignored folder is never listed.
  EXPECT_TRUE(as_ordinary_user(dir.path(), [&] {
    return empty.find_changes(dir.path(), tvf_suite_ignore_rules()).added == std::vector<std::string>{"locked/a.txt"};
  }));
  // Now a folder that no rule covers is locked too, and the error must name that folder rather
  // than a file in it.
  fs::permissions(dir / "locked", fs::perms::none);
  EXPECT_TRUE(as_ordinary_user(dir.path(), [&] {
    const auto got = error_of([&] { empty.find_changes(dir.path(), tvf_suite_ignore_rules()); });
    return got == std::make_error_code(std::errc::permission_denied).message() + " " + (dir / "locked").string();
  }));
}

TEST(FindChanges, MissingFolderFails) {
  test::TempDir dir;
  const Index empty{"S", "/v/1", {}};
  // An absent folder must not pass for an empty one, which would make indexed files look deleted.
  EXPECT_THROW(empty.find_changes(dir / "absent", IgnoreRules()), fs::filesystem_error);
}

}  // namespace
}  // namespace qor::assets
