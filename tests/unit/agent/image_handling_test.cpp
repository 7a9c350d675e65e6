/*
 * Checks how pictures named in a command's result are collected and how the texts are rewritten to
 * match. sessionLocationSetup notes the session folder and builds a unique session name;
 * imageFileProcess finds names in the Output text, reads the files and gives each a full path, a
 * unique path and base64 contents; replaceImageFileNamesDict then puts the unique paths into the
 * texts. The session has to start first if unique paths are to carry its name. The counter uniqId
 * lives in the ImageHandling object and runs on from call to call, so the expected numbers depend
 * on the order of the calls.
 */
#include "agent/image_handling.hpp"

#include "base/base64.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace qor::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using xmlrpc::Struct;

// 1 May 2024, 13:02:03.123456 local time.
std::chrono::system_clock::time_point session_start() {
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 stand for May 2024.
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 4;
  local.tm_mday = 1;
  local.tm_hour = 13;
  local.tm_min = 2;
  local.tm_sec = 3;
  // A negative value lets mktime work out whether daylight saving time applies; a fixed one could
  // shift the hour in some time zones.
  local.tm_isdst = -1;
  // mktime gives whole seconds, so the microseconds are added afterwards.
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) + 123456us;
}

// The fixed start time as digits, from the year down to the microseconds: 2024 05 01 13 02 03
// 123456.
const std::string STAMP = "20240501130203123456";

class ImageHandlingTest : public ::testing::Test {
 protected:
  // The clock is passed in as a function, which makes the session names predictable.
  ImageHandlingTest() : images([] { return session_start(); }) {}

  std::string suite(const std::string& name = "MySuite.suite") const { return (dir / name).string(); }

  void start_session(const std::string& folder) {
    images.sessionLocationSetup({{"cmd", "StartSession"}, {"arg", folder}, {"tavDriveMsgIdent", 3}});
  }

  // A picture file with the given age.
  fs::path picture(const fs::path& relative, const std::string& bytes, std::chrono::hours age = 0h) const {
    const auto path = dir.write(relative, bytes);
    // Set after the write, since writing gives the file a new modification time.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }

  test::TempDir dir;
  ImageHandling images;
};

TEST_F(ImageHandlingTest, StartSessionNotesTheFolderAndAUniqueName) {
  // The session folder is never created here: its path alone is enough to start a session.
  start_session(suite());
  EXPECT_EQ(images.sessionDirectory, suite());
  EXPECT_EQ(images.uniqueSessionName, "MySuite.suite_" + STAMP);

  // A closing "/" must not leave the folder name in the unique name empty.
  start_session(suite("Other.suite") + "/");
  EXPECT_EQ(images.uniqueSessionName, "Other.suite_" + STAMP);
}

TEST_F(ImageHandlingTest, OtherMessagesLeaveTheSessionAlone) {
  images.sessionLocationSetup({{"cmd", "execute"}, {"arg", "x"}});
  // A start without a folder is ignored, but one whose folder is not a text throws, as the last
  // check shows.
  images.sessionLocationSetup({{"cmd", "StartSession"}});
  EXPECT_EQ(images.sessionDirectory, "");
  EXPECT_EQ(images.uniqueSessionName, "");
  EXPECT_THROW(images.sessionLocationSetup({{"cmd", "StartSession"}, {"arg", 5}}), json::Json::type_error);
}

TEST_F(ImageHandlingTest, ANameWithoutFolderIsTheNewestBelowResults) {
  start_session(suite());
  // Only the Run 2 file may win. Run 1 holds an older one, NotShot.png is newer but merely ends in
  // the same letters, and the last one is newer but lies outside Results.
  picture("MySuite.suite/Results/Run 1/Shot.png", "old", 2h);
  const auto newest = picture("MySuite.suite/Results/Run 2/Shot.png", "new picture", 1h);
  picture("MySuite.suite/Results/Run 3/NotShot.png", "other");
  picture("MySuite.suite/Shot.png", "outside Results");

  const auto found = images.imageFileProcess(Struct{{"Output", "Step 3\nFAILURE  Shot.png\nDone"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found["Shot.png"]["fullpath"], newest.string());
  // The part below the session folder is kept, the folder itself becomes the unique session name,
  // and the counter goes in front of the extension.
  EXPECT_EQ(found["Shot.png"]["uniquePath"], "MySuite.suite_" + STAMP + "/Results/Run 2/Shot_0.png");
  EXPECT_EQ(found["Shot.png"]["contents"], base64::encode("new picture"));
  EXPECT_EQ(images.uniqId, 1);
}

TEST_F(ImageHandlingTest, ANameWithoutFolderIsTakenFromTheLogFileFolder) {
  start_session(suite());
  picture("MySuite.suite/Results/Run 1/Shot.png", "session picture");
  const auto logged = picture("Logs/Shot.png", "log picture");

  // LogFile.txt itself does not exist; only its folder matters, and it takes precedence over the
  // session's Results.
  const auto found = images.imageFileProcess(
      Struct{{"Output", "FAILURE  Shot.png"}, {"Result", Struct{{"LogFile", (dir / "Logs/LogFile.txt").string()}}}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found["Shot.png"]["fullpath"], logged.string());
  // The picture lies outside the session folder, so only its file name follows the session name.
  EXPECT_EQ(found["Shot.png"]["uniquePath"], "MySuite.suite_" + STAMP + "/Shot_0.png");
  EXPECT_EQ(found["Shot.png"]["contents"], base64::encode("log picture"));
}

TEST_F(ImageHandlingTest, PathsTheToolMentionsOtherwiseAreNotPictures) {
  start_session(suite());
  picture("MySuite.suite/Results/Run 1/a.png", "a");
  // a.png does exist below Results, so for the bare names the empty answer comes from the wording:
  // a keyword in lower case, no white space after it, or an extension in capitals.
  for (const std::string output : {"Log /tmp/a.png", "log a.png", "Loga.png", "Log a.PNG", "Log\n/a.png"}) {
    EXPECT_TRUE(images.imageFileProcess(Struct{{"Output", output}}).empty()) << output;
  }
  EXPECT_EQ(images.uniqId, 0);
}

TEST_F(ImageHandlingTest, CountersRunOnAcrossPicturesAndCommands) {
  const Struct logs{{"LogFile", (dir / "Logs/LogFile.txt").string()}};
  picture("Logs/a.png", "a");
  picture("Logs/b.png", "b");
  picture("Logs/c.png", "c");

  auto found = images.imageFileProcess(
      Struct{{"Output", "capturescreen a.png\nLog missing.png\ntracescreen b.png"}, {"Result", logs}});
  EXPECT_EQ(found["a.png"]["uniquePath"], "a_0.png");  // no session yet: the file name alone
  EXPECT_EQ(found["b.png"]["uniquePath"], "b_1.png");
  // A name without a file gets no entry and uses up no number, although it stands between two that
  // were found.
  EXPECT_FALSE(found.contains("missing.png"));

  found = images.imageFileProcess(Struct{{"Output", "moveto c.png then Log a.png"}, {"Result", logs}});
  // The line's path runs to its last ".png"; the second mention is part of it.
  EXPECT_FALSE(found.contains("c.png"));
  found = images.imageFileProcess(Struct{{"Output", "moveto c.png\nLog a.png\nLog a.png"}, {"Result", logs}});
  // The line that matched no file took no number, so c.png gets 2 and the two mentions of a.png
  // take 3 and 4.
  EXPECT_EQ(found["c.png"]["uniquePath"], "c_2.png");
  EXPECT_EQ(found["a.png"]["uniquePath"], "a_4.png");  // the later of the same name wins
  EXPECT_EQ(images.uniqId, 5);
}

TEST_F(ImageHandlingTest, NamesInAnyScriptAreFound) {
  // The literal is split after the escape because the "c" that follows would be read as another
  // hex digit.
  picture(
      "Logs/\xC3\x89"
      "cran_1.png",
      "e");
  picture("Logs/\xE7\x94\xBB\xE9\x9D\xA2.png", "g");
  const auto found =
      images.imageFileProcess(Struct{{"Output",
                                      "Log \xC3\x89"
                                      "cran_1.png\nLog\xE3\x80\x80\xE7\x94\xBB\xE9\x9D\xA2.png"},
                                     {"Result", Struct{{"LogFile", (dir / "Logs/LogFile.txt").string()}}}});
  EXPECT_TRUE(
      found.contains("\xC3\x89"
                     "cran_1.png"));
  EXPECT_TRUE(found.contains("\xE7\x94\xBB\xE9\x9D\xA2.png"));  // after an ideographic space
}

TEST_F(ImageHandlingTest, OddResultsAreLoggedAndYieldNothing) {
  test::LogCapture log;
  // An Output that is not a text is logged and gives an empty answer instead of a throw, so a
  // command returning a number does no harm here.
  EXPECT_TRUE(images.imageFileProcess(Struct{{"Output", 42}}).empty());
  EXPECT_TRUE(log.contains("returned value of 42 is not iterable"));
  EXPECT_TRUE(images.imageFileProcess(Struct{{"Result", "text"}}).empty());
  EXPECT_TRUE(log.contains("Using existing log path \"\""));

  start_session(suite());
  picture("MySuite.suite/Results/Run 1/Shot.png", "s");
  // A number cannot serve as the log path; the error is logged and the search goes on.
  const auto found = images.imageFileProcess(Struct{{"Output", "Log Shot.png"}, {"Result", Struct{{"LogFile", 7}}}});
  EXPECT_TRUE(log.contains("Error updating log path"));
  EXPECT_EQ(found["Shot.png"]["contents"], base64::encode("s"));  // from the session's results instead
}

TEST_F(ImageHandlingTest, UniqueNamesFollowTheSessionFolder) {
  start_session(suite());
  // None of these files exist: the unique path is built from the path text, and each call takes
  // the next number.
  EXPECT_EQ(images.constructUniquePathName(suite() + "/Results/Run 1/Shot.png"),
            "MySuite.suite_" + STAMP + "/Results/Run 1/Shot_0.png");
  EXPECT_EQ(images.constructUniquePathName((dir / "elsewhere/Shot.png").string()),
            "MySuite.suite_" + STAMP + "/Shot_1.png");
  // Only the last "." starts the extension, so the number goes after "v2".
  EXPECT_EQ(images.constructUniquePathName(suite() + "/my.shot.v2.png"),
            "MySuite.suite_" + STAMP + "/my.shot.v2_2.png");
  EXPECT_EQ(images.uniqId, 3);
}

TEST_F(ImageHandlingTest, IsSubdirResolvesPathsAndLinks) {
  fs::create_directories(dir / "suite/Results");
  fs::create_directories(dir / "suiteX");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "suite/link");
  const std::string suite_dir = (dir / "suite").string();
  // x.png is not there, so a path need not exist to be judged.
  EXPECT_TRUE(ImageHandling::is_subdir(suite_dir + "/Results/x.png", suite_dir));
  EXPECT_TRUE(ImageHandling::is_subdir(suite_dir + "/Results/../y.png", suite_dir));
  // A folder counts as lying within itself.
  EXPECT_TRUE(ImageHandling::is_subdir(suite_dir, suite_dir));
  // suiteX begins with the same letters as suite, so comparing the paths as plain text would
  // wrongly accept it.
  EXPECT_FALSE(ImageHandling::is_subdir((dir / "suiteX/x.png").string(), suite_dir));
  EXPECT_FALSE(ImageHandling::is_subdir(suite_dir + "/../outside/x.png", suite_dir));
  // The path reads as if it lay inside, but the link leads to outside and is followed before the
  // comparison.
  EXPECT_FALSE(ImageHandling::is_subdir(suite_dir + "/link/x.png", suite_dir));
  EXPECT_FALSE(ImageHandling::is_subdir(dir.path().string(), suite_dir));
  EXPECT_FALSE(ImageHandling::is_subdir(suite_dir + "/x.png", ""));
}

// An images map with one entry, in the shape that imageFileProcess returns.
json::Json unique(const std::string& name, const std::string& unique_path) {
  return {{name, {{"fullpath", "/x/" + name}, {"uniquePath", unique_path}, {"contents", ""}}}};
}

TEST(ReplaceImageFileNames, RewritesPathsAndNamesLiterally) {
  const auto images = unique("Shot.png", "S_1/Shot_4.png");
  EXPECT_EQ(ImageHandling::replaceImageFileNames(images, "saved C:/r/Shot.png to disk"),
            "saved S_1/Shot_4.png to disk");
  // "." is not a pattern: aXb.png stays.
  EXPECT_EQ(ImageHandling::replaceImageFileNames(unique("a.b.png", "U/a.b_0.png"), "see dir/a.b.png and aXb.png "),
            "see U/a.b_0.png and aXb.png ");
  // A folder is dropped even for pictures that were not sent.
  EXPECT_EQ(ImageHandling::replaceImageFileNames(json::Json::object(), "at C:/r/Other.png\n"), "at Other.png\n");
  // Names need white space on both sides, and the closing one is not shared.
  EXPECT_EQ(ImageHandling::replaceImageFileNames(json::Json::object(), "x/a.png x/b.png end"), "x/a.png b.png end");
  // The first match takes " x/a.png " with its closing space, so x/b.png has no white space left
  // in front and keeps its folder. In the check above, x/a.png opens the text and is passed over,
  // which leaves that space for x/b.png.
  EXPECT_EQ(ImageHandling::replaceImageFileNames(json::Json::object(), " x/a.png x/b.png end"), " a.png x/b.png end");
}

TEST(ReplaceImageFileNames, WhiteSpaceOfNewNamesIsWrittenAsPercent20) {
  // The spaces in "My Suite_1" and "Run 1" are escaped, while those of the surrounding text stay.
  EXPECT_EQ(
      ImageHandling::replaceImageFileNames(unique("Shot.png", "My Suite_1/Results/Run 1/Shot_0.png"), "Log Shot.png\n"),
      "Log My%20Suite_1/Results/Run%201/Shot_0.png\n");
}

TEST(ReplaceImageFileNamesDict, SharesNamesWithLaterTextsOfTheSameStruct) {
  Struct result{{"First", "Shot.png first"},
                {"Output", "Log C:/r/Shot.png \n"},
                {"Summary", "see C:/r/Shot.png."},
                {"Count", 3},
                {"Result", Struct{{"Note", "Shot.png here"}, {"Path", "at C:/r/Shot.png "}}}};
  ImageHandling::replaceImageFileNamesDict(unique("Shot.png", "S_1/Shot_4.png"), result);
  // Its name opens the text with no white space in front, and it comes before Output, so nothing
  // has been found yet that could apply to it.
  EXPECT_EQ(result.at("First"), xmlrpc::Value("Shot.png first"));
  EXPECT_EQ(result.at("Output"), xmlrpc::Value("Log S_1/Shot_4.png \n"));
  // The full stop after the name means it is not enclosed by white space. It is replaced because
  // C:/r/Shot.png was already found in Output, an earlier member.
  EXPECT_EQ(result.at("Summary"), xmlrpc::Value("see S_1/Shot_4.png."));
  EXPECT_EQ(result.at("Count"), xmlrpc::Value(3));
  const auto& nested = result.at("Result").as_struct();
  EXPECT_EQ(nested.at("Note"), xmlrpc::Value("Shot.png here"));
  // Nested structs are rewritten too; here the name has white space on both sides and matches by
  // itself.
  EXPECT_EQ(nested.at("Path"), xmlrpc::Value("at S_1/Shot_4.png "));
}

TEST(ReplaceImageFileNamesDict, ABrokenImagesMapFails) {
  Struct result{{"Output", "Log Shot.png "}};
  // uniquePath is a number here, and that must throw instead of passing the texts on unchanged.
  EXPECT_ANY_THROW(ImageHandling::replaceImageFileNamesDict({{"Shot.png", {{"uniquePath", 4}}}}, result));
}

TEST_F(ImageHandlingTest, ASessionFolderWithASpaceEndsUpAsPercent20InTexts) {
  start_session(suite("My Suite"));
  picture("My Suite/Results/Run 1/Shot.png", "s");
  Struct result{{"Output", "FAILURE  Shot.png\n"}};
  const auto found = images.imageFileProcess(result);
  // The unique path in the images map keeps its spaces; only the name written into the text gets
  // %20. Whoever matches the two has to allow for that difference.
  EXPECT_EQ(found["Shot.png"]["uniquePath"], "My Suite_" + STAMP + "/Results/Run 1/Shot_0.png");
  ImageHandling::replaceImageFileNamesDict(found, result);
  EXPECT_EQ(result.at("Output"), xmlrpc::Value("FAILURE  My%20Suite_" + STAMP + "/Results/Run%201/Shot_0.png\n"));
}

}  // namespace
}  // namespace qor::agent
