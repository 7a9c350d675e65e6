/*
 * Runs the client's working copy helpers on real folders in a temporary directory and checks what
 * they return and leave on disk, from folder lookup and the stored index to upload archives and
 * dependency lists. Archives are judged from outside: python_members lets Python's tarfile list
 * them and sha8 lets Python hash the expected content, so writer and checker share no code. Each
 * test builds its own TempDir or plain values, so no state passes between tests and their order is
 * free. Failures are checked by exception type and in several places by the exact message.
 */
#include "asset_manager/client/working_copy_metadata.hpp"

#include "asset_manager/client/upload_archive.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/records.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

namespace qor::assets {
namespace {

namespace fs = std::filesystem;

// Every member of a tar.gz as Python's tarfile sees it: "type name size sha1", one per line,
// sorted by name.
std::vector<std::string> python_members(const fs::path& archive) {
  // Content is reduced to the first eight hex digits of its SHA-1, so a member of several
  // megabytes still compares as a short string. A folder or link member is printed as "other", so
  // it would turn up as an unexpected row instead of vanishing.
  const auto result = test::run_process({test::PYTHON, "-c",
                                         "import hashlib, sys, tarfile\n"
                                         "with tarfile.open(sys.argv[1], 'r:gz') as tar:\n"
                                         "    rows = []\n"
                                         "    for m in tar.getmembers():\n"
                                         "        data = tar.extractfile(m).read() if m.isfile() else b''\n"
                                         "        rows.append('%s %s %d %s' % ('file' if m.isfile() else 'other',\n"
                                         "                    m.name, m.size, hashlib.sha1(data).hexdigest()[:8]))\n"
                                         "    print('\\n'.join(sorted(rows)))\n",
                                         archive.string()});
  // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function returning
  // void. A failing script is recorded with its stderr and the rows read so far are still
  // returned.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> rows;
  std::string row;
  for (const char c : result.out) {
    if (c == '\n') {
      // For an empty archive the script prints a lone line feed. Dropping empty rows turns that
      // into an empty vector instead of a vector with one empty string.
      if (!row.empty()) rows.push_back(row);
      row.clear();
    } else {
      row += c;
    }
  }
  return rows;
}

std::string sha8(const std::string& text) {
  // The text travels over stdin, so it may hold quotes, line feeds or zero bytes without any
  // escaping. The cut to eight characters on return removes the line feed that print adds.
  const auto result = test::run_process(
      {test::PYTHON, "-c", "import hashlib,sys; print(hashlib.sha1(sys.stdin.buffer.read()).hexdigest()[:8])"},
      {.env = {}, .stdin_text = text});
  return result.out.substr(0, 8);
}

std::string random_bytes(std::size_t size) {
  // The fixed seed makes the bytes the same on every run, and bytes this irregular hardly
  // compress, so the archive stays about as large as its input.
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(generator() & 0xFF);
  return bytes;
}

TEST(AssetDir, LegalNamesOnlyAndTheFolderMustExist) {
  test::TempDir dir;
  fs::create_directory(dir / "Login.suite");
  EXPECT_EQ(get_asset_dir("Login.suite", dir.path()), dir / "Login.suite");
  // Passing false drops the demand that the folder exists. The name is still checked, as the loop
  // below shows.
  EXPECT_EQ(get_asset_dir("Missing.suite", dir.path(), false), dir / "Missing.suite");
  try {
    get_asset_dir("Missing.suite", dir.path());
    FAIL();
  } catch (const AssetManagerException& error) {
    EXPECT_EQ(error.what(), (dir / "Missing.suite").string() + " is not a directory");
  }
  // The existence check is off here, so what throws is the name check. The empty name is refused
  // as well, although is_legal_directory_name accepts it.
  for (const std::string name : {"Bad.", "../etc", "a/b", "LPT1", "tab\tname", ""}) {
    EXPECT_THROW(get_asset_dir(name, dir.path(), false), IllegalAssetNameException) << name;
  }
  try {
    check_asset_name("Ends with dot.");
    FAIL();
  } catch (const IllegalAssetNameException& error) {
    EXPECT_STREQ(error.what(), "Ends with dot. is not a legal directory name on all supported systems");
  }
}

TEST(FolderName, TrailingSeparatorsDoNotMatter) {
  EXPECT_EQ(folder_name("/a/Login.suite"), "Login.suite");
  // std::filesystem's filename() is empty for a path ending in a separator, so it alone would give
  // "" here.
  EXPECT_EQ(folder_name("/a/Login.suite/"), "Login.suite");
}

TEST(StoredIndex, FailuresSayWhatIsMissing) {
  test::TempDir dir;
  const auto expect_failure = [&](const std::string& message) {
    try {
      load_index(dir.path());
      FAIL() << message;
    } catch (const AssetManagerException& error) {
      EXPECT_EQ(error.what(), message);
    }
  };
  // The steps build on each other: no .vam folder, then a .vam folder without an index, then text
  // that is not JSON, then JSON whose version_url has no slash. The first two can be told apart by
  // their message.
  expect_failure("Invalid asset path: " + dir.path().string());
  ensure_vam_dir(dir.path());
  expect_failure("No index found in path " + dir.path().string());
  dir.write(".vam/index.json", "{not json");
  EXPECT_THROW(load_index(dir.path()), AssetManagerException);
  dir.write(".vam/index.json", R"({"asset_name":"A","version_url":"no-slash","entries":[]})");
  EXPECT_THROW(load_index(dir.path()), AssetManagerException);

  // An index entry is given as local path, URL, size and a checksum of 40 hex digits.
  const Index index{"A", "/a/v1", {{"x.txt", "/a/v1/files/x.txt", 3, std::string(40, 'a')}}};
  store_index(dir.path(), index);
  EXPECT_EQ(load_index(dir.path()), index);
  EXPECT_EQ(get_current_client_version(dir.path()), "/a/v1");
  // The stored bytes must be exactly what write_record returns, with nothing such as a final line
  // feed added.
  EXPECT_EQ(read_file_bytes(dir / ".vam/index.json"), write_record(index));
}

TEST(IgnoreFile, WrittenFromRulesOrByteForByte) {
  test::TempDir dir;
  store_ignore_rules(dir.path(), tvf_suite_ignore_rules());
  // One rule per line, with line feeds between the rules and none after the last.
  EXPECT_EQ(test::read_file(dir / ".vamignore"), "*.suite/Results/\n.DS_Store\n.timestamp\n.vam/\nResults/");
  store_ignore_file(dir.path(), "Logs/\r\n#x");  // replaces the longer content entirely
  EXPECT_EQ(test::read_file(dir / ".vamignore"), "Logs/\r\n#x");
}

TEST(UploadArchive, FullArchiveHoldsEveryNoticedFileUnderItsLocalPath) {
  test::TempDir dir;
  const auto suite = dir / "Login.suite";
  // 3 MiB plus 17 bytes is 3145745, an odd number, so the content ends neither on a 512-byte tar
  // block nor on an even buffer boundary. The last read and the tar padding are both exercised.
  const std::string big = random_bytes(3 * 1024 * 1024 + 17);
  dir.write("Login.suite/Scripts/Login.script", "log in");
  dir.write("Login.suite/Scripts/Deep/ä b.script", "unicode");
  dir.write("Login.suite/big.bin", big);
  dir.write("Login.suite/empty", "");
  dir.write("Login.suite/Results/run1.log", "ignored");
  dir.write("Login.suite/.vam/index.json", "{}");
  // An empty folder leaves no trace: the expected list below has no member for it.
  fs::create_directories(suite / "EmptyFolder");
  // A relative target is resolved from the folder holding the link, here the suite itself.
  fs::create_symlink("Scripts/Login.script", suite / "link.script");
  store_ignore_rules(suite, tvf_suite_ignore_rules());

  const auto tar = create_tar(suite, tvf_suite_ignore_rules());
  // The archive lies inside the very suite it packs. Neither it nor the index beside it in .vam
  // may turn up among the members.
  EXPECT_EQ(tar, suite / ".vam" / "Login.suite.tar.gz");
  const std::string ignore = "*.suite/Results/\n.DS_Store\n.timestamp\n.vam/\nResults/";
  EXPECT_EQ(python_members(tar),
            (std::vector<std::string>{
                "file .vamignore " + std::to_string(ignore.size()) + " " + sha8(ignore),
                "file Scripts/Deep/ä b.script 7 " + sha8("unicode"), "file Scripts/Login.script 6 " + sha8("log in"),
                "file big.bin " + std::to_string(big.size()) + " " + sha8(big), "file empty 0 " + sha8(""),
                "file link.script 6 " + sha8("log in"),  // a link is stored as the file it points at
            }));
}

// A file link leading out of the suite would carry a file from elsewhere (a key, a settings file)
// to the server: it is left out, as a folder link is, with a warning; links within the suite stay.
TEST(UploadArchive, FileLinksLeadingOutOfTheSuiteAreLeftOutWithAWarning) {
  test::TempDir dir;
  test::LogCapture log;
  const auto suite = dir / "Login.suite";
  dir.write("Login.suite/Scripts/Login.script", "log in");
  dir.write("outside/id_ed25519", "private key");
  fs::create_symlink("Scripts/Login.script", suite / "inner.script");
  fs::create_symlink(dir / "outside/id_ed25519", suite / "absolute.script");
  fs::create_symlink("../../outside/id_ed25519", suite / "Scripts/relative.script");
  // This target climbs out of the suite and comes back in, and the link is kept. The decision
  // therefore has to rest on where the link finally leads, not on a ".." in its text.
  fs::create_symlink("../Login.suite/Scripts/Login.script", suite / "round-trip.script");
  fs::create_directory_symlink(dir / "outside", suite / "OutsideFolder");

  // With default rules no ignore pattern from the suite rules is in play, so the missing links
  // were dropped because of their targets.
  const auto tar = create_tar(suite, IgnoreRules());
  EXPECT_EQ(python_members(tar), (std::vector<std::string>{"file Scripts/Login.script 6 " + sha8("log in"),
                                                           "file inner.script 6 " + sha8("log in"),
                                                           "file round-trip.script 6 " + sha8("log in")}));
  // The suite and the target are expected in canonical form but the link as it was found. The
  // difference shows where the temporary folder is itself reached through a link.
  EXPECT_TRUE(log.contains("[WARNI] Left out of " + fs::canonical(suite).string() + ": " +
                           (suite / "absolute.script").string() + " is a link to " +
                           fs::canonical(dir / "outside/id_ed25519").string() + ", outside that folder"))
      << log.text();
  EXPECT_TRUE(log.contains((suite / "Scripts/relative.script").string() + " is a link to"));
}

TEST(UploadArchive, ChangesArchiveHoldsAddedThenModifiedFiles) {
  test::TempDir dir;
  dir.write("A/new.txt", "new");
  dir.write("A/sub/changed.txt", "changed");
  Changes changes;
  changes.added = {"new.txt"};
  // The recorded size of 1 and the zero checksum do not fit the file, which has 7 bytes. The
  // archive must take size and content from disk, hence the 7 expected below.
  changes.modified = {{"sub/changed.txt", "/a/v1/files/sub/changed.txt", 1, std::string(40, '0')}};
  // A deleted file is not on disk any more, so trying to pack it would fail. It has to be passed
  // over.
  changes.deleted = {{"gone.txt", "/a/v1/files/gone.txt", 1, std::string(40, '0')}};
  const auto tar = create_changes_tar(dir / "A", changes);
  EXPECT_EQ(python_members(tar),
            (std::vector<std::string>{"file new.txt 3 " + sha8("new"), "file sub/changed.txt 7 " + sha8("changed")}));

  // An empty change set still makes a valid, empty archive.
  EXPECT_TRUE(python_members(create_changes_tar(dir / "A", Changes{})).empty());

  Changes outside;
  // The path leaves the folder and must be refused as such. A file that merely cannot be read
  // gives a filesystem_error instead, as the next test shows.
  outside.added = {"../escape.txt"};
  EXPECT_THROW(create_changes_tar(dir / "A", outside), AssetManagerException);
}

TEST(UploadArchive, UnreadableFileLeavesNoArchive) {
  test::TempDir dir;
  const auto tar = dir / "out.tar.gz";
  // The pairs are the file on disk and its name in the archive.
  EXPECT_THROW(write_upload_archive(tar, {{dir / "missing", "missing"}}), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(tar));
  const auto folder = dir / "folder";
  fs::create_directory(folder);
  // On Linux a folder can be opened for reading and fails at the first read, so this can reach a
  // later point than a missing file does. A half-written archive must be gone in both cases.
  EXPECT_THROW(write_upload_archive(tar, {{folder, "folder"}}), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(tar));
}

TEST(UploadArchive, RemoverDeletesWhateverHappens) {
  test::TempDir dir;
  const auto tar = dir.write("x.tar.gz", "x");
  try {
    // The remover needs a name: an unnamed temporary would be destroyed at the end of this
    // statement. As a local it is destroyed while the exception unwinds the block, before the
    // handler runs.
    ArchiveRemover remover(tar);
    throw std::runtime_error("upload failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists(tar));
  {
    ArchiveRemover remover(dir / "never-made.tar.gz");  // nothing to delete is fine
  }
}

TEST(ChangeReport, SortedPathsUnderThreeKeys) {
  Changes changes;
  // The order is by byte value, so "B" comes before "a" and the result is B, a, b.
  changes.added = {"b", "a", "B"};
  changes.deleted = {{"z", {}, 0, {}}, {"y", {}, 0, {}}};
  changes.modified = {{"m", {}, 0, {}}};
  EXPECT_EQ(make_change_report(changes),
            (ChangeReport{{"added", {"B", "a", "b"}}, {"deleted", {"y", "z"}}, {"modified", {"m"}}}));
  // The three keys are present even when nothing changed, so a reader of the report need not test
  // for them.
  EXPECT_EQ(make_change_report(Changes{}), (ChangeReport{{"added", {}}, {"deleted", {}}, {"modified", {}}}));
}

TEST(Dependencies, HelperSuitesOfTestToolSuitesOnlyEachOnce) {
  test::TempDir dir;
  // Paths are cut to their last component at "/" as well as "\": "../Common.suite" and
  // "/abs/Common.suite" both become "Common.suite", which is listed once, and "x\Util.suite"
  // becomes "Util.suite".
  dir.write("S.suite/SuiteInfo",
            "{\n  helperSuitesInfo = ({filePath = \"../Common.suite\"; }, {filePath = \"x\\Util.suite\"; }, "
            "{filePath = \"/abs/Common.suite\"; });\n  helpedSuitesInfo = ();\n}");
  EXPECT_EQ(get_dependencies(AssetType::TVF_SUITE, dir / "S.suite"),
            (std::vector<std::string>{"Common.suite", "Util.suite"}));
  // The folder still holds its SuiteInfo, so it is the asset type that makes the list empty. A
  // folder that does not exist also gives an empty list rather than an exception.
  EXPECT_TRUE(get_dependencies(AssetType::GENERIC, dir / "S.suite").empty());
  EXPECT_TRUE(get_dependencies(AssetType::TVF_SUITE, dir / "NoSuch.suite").empty());
}

}  // namespace
}  // namespace qor::assets
