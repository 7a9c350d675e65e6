/*
 * Runs the file actions against a temporary folder that is also the only root. Text is read
 * without its byte order mark and with line feeds only, so contents and hashes do not depend on
 * how the file was written. Failures come in two kinds: readFile, delFile, listFiles and saveFile
 * answer the error object when the path cannot be used, while a malformed parameter throws
 * FileActionError, as does a save with no folder to write in. run_file_action picks the action by
 * its name and takes the parameter from the message.
 */
#include "agent/file_actions.hpp"

#include "agent/text_file.hpp"
#include "agent/utilities.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qor::agent {
namespace {

namespace fs = std::filesystem;

const std::string BOM = "\xEF\xBB\xBF";
const json::Json ERROR = {{"result", "error"}};
const json::Json SUCCESS = {{"result", "success"}};

// Listed entries by their name member (listings come in the file system's order).
std::map<std::string, json::Json> by_name(const json::Json& list, const std::string& key) {
  // An entry with the same key replaces the earlier one, so the size checks count distinct names.
  std::map<std::string, json::Json> out;
  for (const auto& entry : list) out[entry.at(key).get<std::string>()] = entry;
  return out;
}

class FileActionsTest : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) const { return (dir / relative).string(); }
  test::TempDir dir;
  // Must stay below dir: members are initialised in declaration order, and the root is taken from
  // dir's path.
  FileRoots roots{dir.path().string()};
};

TEST_F(FileActionsTest, ListWendproseListsScriptsBelowTheFolderButNoHiddenOnes) {
  dir.write("Suite/main.script", BOM + "Log \"hi\"\r\nClick x\r\n");
  dir.write("Suite/Sub/Deeper/deep.script", "TypeText \"caf\xC3\xA9\"\rEnd");
  dir.write("Suite/notes.txt", "no script");
  dir.write("Suite/.hidden.script", "hidden");
  dir.write("Suite/.vam/index.script", "hidden folder");
  dir.write("Suite/Sub/.git/x/y.script", "hidden folder below");
  // A folder whose name ends like a script must not be listed as one.
  fs::create_directories(dir / "Suite/folder.script");

  const auto files = by_name(listWendprose(roots, at("Suite")), "scriptFile");
  // Only main.script and deep.script remain. The others drop out by extension, by a leading "." in
  // their own name or in a folder above them (.vam, .git), or because they are folders.
  ASSERT_EQ(files.size(), 2u);
  const auto& main = files.at("main.script");
  EXPECT_EQ(main["contents"], "Log \"hi\"\nClick x\n");
  // The hash covers the text after the mark is dropped and the line ends are changed, not the
  // bytes on disk.
  EXPECT_EQ(main["hash"], Utilities::calculateCRC("Log \"hi\"\nClick x\n"));
  EXPECT_EQ(files.at("Sub/Deeper/deep.script")["contents"], "TypeText \"caf\xC3\xA9\"\nEnd");
  // The compact text also pins the member order: scriptFile, contents, hash.
  EXPECT_EQ(json::compact(main), R"({"scriptFile":"main.script","contents":"Log \"hi\"\nClick x\n","hash":)" +
                                     std::to_string(Utilities::calculateCRC("Log \"hi\"\nClick x\n")) + "}");
}

TEST_F(FileActionsTest, CrLfAndLfFilesHashAlike) {
  dir.write("A/crlf.script", "one\r\ntwo\r\n");
  dir.write("B/lf.script", "one\ntwo\n");
  EXPECT_EQ(listWendprose(roots, at("A"))[0]["hash"], listWendprose(roots, at("B"))[0]["hash"]);
}

TEST_F(FileActionsTest, ListingsOfMissingFoldersAreEmpty) {
  EXPECT_EQ(listWendprose(roots, at("nowhere")), json::Json::array());
  EXPECT_EQ(listCsv(roots, json::Json::array({at("nowhere")})), json::Json::array());
}

TEST_F(FileActionsTest, AListedFileThatIsNotUtf8FailsTheListing) {
  // A lone E9 byte starts a UTF-8 sequence that never continues. The whole listing throws instead
  // of leaving the file out.
  dir.write("Suite/bad.script", "caf\xE9");
  EXPECT_THROW(listWendprose(roots, at("Suite")), FileActionError);
}

TEST_F(FileActionsTest, ListCsvTakesFilesDirectlyInEachFolderInOrder) {
  dir.write("a/x.csv", "h1,h2\r\n1,2\r\n");
  dir.write("a/y.csv", "y");
  dir.write("a/.h.csv", "hidden");
  dir.write("a/sub/z.csv", "below");
  dir.write("a/t.txt", "text");
  dir.write("b/w.csv", "w");
  // The folders are asked for as b, then a, so w.csv must come first. Inside a the order is the
  // file system's, so those files are looked up by name.
  const auto files = listCsv(roots, json::Json::array({at("b"), at("a")}));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["csvFile"], "w.csv");
  const auto named = by_name(files, "csvFile");
  EXPECT_EQ(named.at("x.csv")["contents"], "h1,h2\n1,2\n");
  EXPECT_EQ(named.at("x.csv")["hash"], Utilities::calculateCRC("h1,h2\n1,2\n"));
  EXPECT_TRUE(named.contains("y.csv"));
  EXPECT_EQ(listCsv(roots, json::Json::array({at("a/sub/..") + "/nothing"})), json::Json::array());
  // A single path as plain text is refused: the parameter has to be an array of folders.
  EXPECT_THROW(listCsv(roots, at("a")), FileActionError);
}

TEST_F(FileActionsTest, FetchFileSearchesTheFoldersInOrder) {
  dir.write("b/c.txt", BOM + "from b\r\n");
  // Folders are separated by "|" and the file name follows the last "/". Folder a does not exist
  // yet, which does not stop the search from going on to b.
  EXPECT_EQ(fetchFile(roots, at("a") + "|" + at("b") + "/c.txt"), "from b\n");
  dir.write("a/c.txt", "from a");
  EXPECT_EQ(fetchFile(roots, at("a") + "|" + at("b") + "/c.txt"), "from a");
  EXPECT_EQ(fetchFile(roots, at("b") + "|" + at("a") + "/c.txt"), "from b\n");
}

TEST_F(FileActionsTest, FetchFileNamesMayHoldWildcards) {
  dir.write("a/data_7.txt", "seven");
  dir.write("b/c.txt", "c");
  dir.write("b/.d.txt", "hidden");
  fs::create_directories(dir / "a/d.txt");
  // The closing "/" lets each pattern below be appended as the file name, giving for example
  // a|b/data_?.t*.
  const std::string folders = at("a") + "|" + at("b") + "/";
  EXPECT_EQ(fetchFile(roots, folders + "data_?.t*"), "seven");
  EXPECT_EQ(fetchFile(roots, folders + "[bc].txt"), "c");
  EXPECT_EQ(fetchFile(roots, folders + "[!a-b].txt"), "c");  // a/d.txt is a folder
  // A pattern that spells out the leading "." does find the hidden file.
  EXPECT_EQ(fetchFile(roots, folders + ".d.*"), "hidden");
  EXPECT_THROW(fetchFile(roots, folders + "?d.txt"), FileActionError);  // a wildcard never matches the leading "."
}

TEST_F(FileActionsTest, FetchFileWithoutMatchFails) {
  dir.write("a/c.txt", "c");
  EXPECT_THROW(fetchFile(roots, at("a") + "|" + at("b") + "/e.txt"), FileActionError);
  EXPECT_THROW(fetchFile(roots, at("a") + "/d*.txt"), FileActionError);
  EXPECT_THROW(fetchFile(roots, at("a") + "/"), FileActionError);  // looks for a/a
  EXPECT_THROW(fetchFile(roots, 7), FileActionError);
}

TEST_F(FileActionsTest, SavedFilesHaveAByteOrderMarkThatReadingDrops) {
  const auto path = at("new/folder/saved.script");
  EXPECT_EQ(saveFile(roots, {{"path", path}, {"content", "line 1\nline \xC3\xA9\n"}}), SUCCESS);
  EXPECT_EQ(test::read_file(path), BOM + "line 1\nline \xC3\xA9\n");
  EXPECT_EQ(readFile(roots, {{"path", path}}),
            json::Json({{"result", "success"}, {"contents", "line 1\nline \xC3\xA9\n"}}));

  // Saving a shorter text over a longer one must leave no rest of the old contents behind.
  EXPECT_EQ(saveFile(roots, {{"path", path}, {"content", "shorter"}}), SUCCESS);
  EXPECT_EQ(test::read_file(path), BOM + "shorter");
}

TEST_F(FileActionsTest, SaveFileWithoutAFolderToWriteInGetsNoAnswer) {
  // A bare file name has no folder part.
  EXPECT_THROW(saveFile(roots, {{"path", "bare.txt"}, {"content", "x"}}), FileActionError);
  dir.write("file", "x");
  // "file" is a regular file, so no folder of that name can be made.
  EXPECT_THROW(saveFile(roots, {{"path", at("file/inside.txt")}, {"content", "x"}}), FileActionError);
  // The content member is missing; the throw must come before a file is created.
  EXPECT_THROW(saveFile(roots, {{"path", at("x.txt")}}), FileActionError);
  EXPECT_FALSE(fs::exists(dir / "x.txt"));
}

TEST_F(FileActionsTest, SaveFileThatCannotWriteAnswersError) {
  fs::create_directories(dir / "folder");
  // The folder exists but its path names a folder, not a file, so this failure is the error object
  // and not a throw.
  EXPECT_EQ(saveFile(roots, {{"path", at("folder")}, {"content", "x"}}), ERROR);
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(FileActionsTest, ReadFileFailuresAnswerError) {
  // FF and FE never occur in UTF-8. The literal is split because the "a" would otherwise be read
  // as one more hex digit of the escape.
  dir.write("bad.txt",
            "\xFF\xFE"
            "a");
  fs::create_directories(dir / "folder");
  EXPECT_EQ(readFile(roots, {{"path", at("missing.txt")}}), ERROR);
  EXPECT_EQ(readFile(roots, {{"path", at("bad.txt")}}), ERROR);
  EXPECT_EQ(readFile(roots, {{"path", at("folder")}}), ERROR);
  EXPECT_EQ(test::read_file(dir / "bad.txt"),
            "\xFF\xFE"
            "a");  // left as it was
  // Without a path member there is nothing to try, so this throws where the unreadable files above
  // get the error object.
  EXPECT_THROW(readFile(roots, {{"file", at("x")}}), FileActionError);
  EXPECT_THROW(readFile(roots, json::Json::array()), FileActionError);
}

TEST_F(FileActionsTest, DelFileDeletesFilesOnly) {
  dir.write("gone.txt", "x");
  fs::create_directories(dir / "empty");
  EXPECT_EQ(delFile(roots, {{"path", at("gone.txt")}}), SUCCESS);
  EXPECT_FALSE(fs::exists(dir / "gone.txt"));
  // Deleting is not idempotent: the second call finds no file and answers the error object.
  EXPECT_EQ(delFile(roots, {{"path", at("gone.txt")}}), ERROR);
  EXPECT_EQ(delFile(roots, {{"path", at("empty")}}), ERROR);
  EXPECT_TRUE(fs::is_directory(dir / "empty"));
}

TEST_F(FileActionsTest, ListFilesGivesEveryVisibleEntryWithItsRelativePath) {
  dir.write("r/a.txt", "a");
  dir.write("r/sub/b.txt", "b");
  dir.write("r/sub/.h", "hidden");
  dir.write("r/.git/config", "hidden");
  fs::create_directories(dir / "r/sub/deeper");
  // A closing "/" on the requested folder must not change the relative paths.
  for (const std::string& requested : {at("r"), at("r") + "/"}) {
    const auto entries = by_name(listFiles(roots, {{"path", requested}}), "relpath");
    ASSERT_EQ(entries.size(), 4u) << requested;
    EXPECT_EQ(entries.at("a.txt")["type"], "file");
    EXPECT_EQ(entries.at("sub")["type"], "dir");
    EXPECT_EQ(entries.at("sub/deeper")["type"], "dir");
    EXPECT_EQ(entries.at("sub/b.txt")["type"], "file");
    // Compared as paths, so a doubled separator in the answer would not matter.
    EXPECT_EQ(fs::path(entries.at("sub/b.txt")["path"].get<std::string>()), dir / "r/sub/b.txt");
  }
}

TEST_F(FileActionsTest, ListFilesOfSomethingThatIsNotAFolderAnswersError) {
  dir.write("file.txt", "x");
  // Unlike listWendprose and listCsv, which give an empty list for a missing folder, listFiles
  // reports it as an error. An empty folder still gives an empty list.
  EXPECT_EQ(listFiles(roots, {{"path", at("missing")}}), ERROR);
  EXPECT_EQ(listFiles(roots, {{"path", at("file.txt")}}), ERROR);
  fs::create_directories(dir / "empty");
  EXPECT_EQ(listFiles(roots, {{"path", at("empty")}}), json::Json::array());
}

TEST_F(FileActionsTest, RunFileActionTakesTheParametersFromTheMessage) {
  dir.write("s/one.script", "1");
  // listWendprose finds its path at the top level of the message, while readFile needs it inside
  // arg; a top-level path makes readFile throw, as checked below.
  EXPECT_EQ(run_file_action(roots, "listWendprose", {{"action", "listWendprose"}, {"path", at("s")}})->size(), 1u);
  EXPECT_EQ(*run_file_action(roots, "readFile", {{"arg", {{"path", at("s/one.script")}}}}),
            json::Json({{"result", "success"}, {"contents", "1"}}));
  // A name that is no file action gives an empty optional, so the caller can tell it apart from a
  // failed action.
  EXPECT_FALSE(run_file_action(roots, "download_asset", {{"arg", json::Json::object()}}).has_value());
  EXPECT_THROW(run_file_action(roots, "readFile", {{"path", at("s/one.script")}}), FileActionError);
  EXPECT_THROW(run_file_action(roots, "listCsv", {{"arg", at("s")}}), FileActionError);
}

TEST(TextFile, LineEndsBecomeLineFeeds) {
  // After "c" come a line feed, a lone carriage return and a CR LF pair: three line ends, so three
  // line feeds.
  EXPECT_EQ(normalize_line_ends("a\r\nb\rc\n\r\r\nd"), "a\nb\nc\n\n\nd");
}

}  // namespace
}  // namespace qor::agent
