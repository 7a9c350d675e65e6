/*
 * Tests reading, changing and writing SuiteInfo, a nested text format of "key = value;" entries in
 * braces. ReadWriteSuiteInfo turns the file or a given text into a dictionary that keeps key order
 * and raw values, SuiteInfoModifier reads and replaces the helper and helped path lists in it, and
 * write_to_file stores the result on one line. get_helper_suite_names combines the reading steps
 * for a suite folder. Failures arrive as UnableToLoadSuiteInfoException, whose exact messages are
 * checked.
 */
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/suite_info_modifier.hpp"
#include "base/exception_chain.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace qor::assets {
namespace {

namespace fs = std::filesystem;

// As the test tool writes it: several lines, tab indentation.
const char* const TOOL_FILE =
    "{\n"
    "\tAppVersion = \"23.4\";\n"
    "\thelperSuitesInfo = (\n"
    "\t\t{\n"
    "\t\t\tfilePath = \"../Common.suite\";\n"
    "\t\t}\n"
    "\t);\n"
    "\thelpedSuitesInfo = (\n"
    "\t);\n"
    "\tDescription = \"Login; then logout\";\n"
    "\tRunOptions = {Retries = 2; Mode = fast; };\n"
    "}\n";

// The UTF-8 byte order mark, which write_to_file puts first and the reader skips.
const std::string BOM = "\xEF\xBB\xBF";

// Returns the message of the expected exception type, or "no error" if the action completes.
// Exceptions of other types pass through and fail the test.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const UnableToLoadSuiteInfoException& error) {
    return error.what();
  }
  return "no error";
}

TEST(SuiteInfo, ReadsAFileAsTheToolWritesIt) {
  test::TempDir dir;
  dir.write("Login.suite/SuiteInfo", TOOL_FILE);
  const auto dict = ReadWriteSuiteInfo(dir / "Login.suite/SuiteInfo").get_suite_info_dict();
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict) keys.push_back(key);
  // Iteration follows the order in the file, not the alphabet, so rewriting a file does not
  // shuffle its entries.
  EXPECT_EQ(keys, (std::vector<std::string>{"AppVersion", "helperSuitesInfo", "helpedSuitesInfo", "Description",
                                            "RunOptions"}));
  EXPECT_EQ(dict.at("Description"), "\"Login; then logout\"");  // a quoted "; " stays inside the value
  // Semicolons inside braces do not end the entry. The value is kept as raw text, braces included,
  // just as quotes are kept above.
  EXPECT_EQ(dict.at("RunOptions"), "{Retries = 2; Mode = fast; }");
  const SuiteInfoModifier modifier(dict);
  EXPECT_EQ(modifier.get_helper_suites(), std::vector<std::string>{"../Common.suite"});
  EXPECT_TRUE(modifier.get_helped_suites().empty());
  // The modifier returns paths as stored, while this function takes the suite folder and returns
  // only the last component of each path.
  EXPECT_EQ(get_helper_suite_names(dir / "Login.suite"), std::vector<std::string>{"Common.suite"});
}

TEST(SuiteInfo, ByteOrderMarkIsSkipped) {
  test::TempDir dir;
  dir.write("plain", TOOL_FILE);
  dir.write("marked", BOM + TOOL_FILE);
  EXPECT_EQ(ReadWriteSuiteInfo(dir / "marked").get_suite_info_dict(),
            ReadWriteSuiteInfo(dir / "plain").get_suite_info_dict());
}

TEST(SuiteInfo, RawTextComesBeforeTheFile) {
  const ReadWriteSuiteInfo reader("/no/such/SuiteInfo");
  EXPECT_EQ(reader.get_suite_info_dict("{a = 1; }").at("a"), "1");
  // An empty text counts as no text at all, so the reader turns to the file and reports that it is
  // missing.
  EXPECT_EQ(message_of([&] { reader.get_suite_info_dict(""); }),
            "The TVF suite information file: /no/such/SuiteInfo does not exist");
}

TEST(SuiteInfo, BrokenTextsFailWithTheParseMessage) {
  const ReadWriteSuiteInfo reader("/suites/S/SuiteInfo");
  const std::string parse_message = "Unable to parse the TVF suite information: /suites/S/SuiteInfo";
  // In order: no entries, no closing brace, no opening brace, only blanks, text after the end, an
  // entry without =, surplus closing braces, and the byte 0xFF, which cannot occur in UTF-8.
  for (const std::string text :
       {"{ }", "{a = 1;", "a = 1; }", "   ", "{a = 1; } trailing", "{a 1; }", "{a = {b = 1; }}}; }", "{\xff = 1; }"}) {
    EXPECT_EQ(message_of([&] { reader.get_suite_info_dict(text); }), parse_message) << text;
  }
  // The scan's own failure is kept as the cause.
  try {
    // Without the outer braces this leaves "a = x}; b = 1;", where the brace after x closes
    // nothing.
    reader.get_suite_info_dict("{a = x}; b = 1; }");
    FAIL();
  } catch (const UnableToLoadSuiteInfoException& error) {
    EXPECT_NE(describe_exception_chain(std::current_exception())
                  .find("An error was encountered while reading the SuiteInfo file"),
              std::string::npos);
  }
}

TEST(SuiteInfo, UnreadableFileFailsWithTheParseMessageAndNoFileIsWritten) {
  test::TempDir dir;
  // A folder in the file's place passes the check for existence and fails only on reading, so the
  // parse message is expected rather than "does not exist".
  fs::create_directory(dir / "SuiteInfo");  // exists, cannot be read as a file
  EXPECT_EQ(message_of([&] { ReadWriteSuiteInfo(dir / "SuiteInfo").get_suite_info_dict(); }),
            "Unable to parse the TVF suite information: " + (dir / "SuiteInfo").string());
  EXPECT_TRUE(get_helper_suite_names(dir.path()).empty());
}

TEST(SuiteInfo, KeyValueScan) {
  // Entries end at a ";" outside brackets, and surrounding blanks are trimmed. The ";" inside {d =
  // 2; } therefore does not split c.
  EXPECT_EQ(get_key_value_pairs(" a = 1; b = (x, y); c = {d = 2; }; last = 9"),
            (std::vector<std::string>{"a = 1", "b = (x, y)", "c = {d = 2; }"}));  // text after the last ";" is lost
  // A quote that opens the value protects the ";" inside it.
  EXPECT_EQ(get_key_value_pairs("q = \"x; y\"; r = 1;"), (std::vector<std::string>{"q = \"x; y\"", "r = 1"}));
  // A quote elsewhere is ordinary text, so a ";" after it still ends the entry.
  EXPECT_EQ(get_key_value_pairs("q = a\"b; r = 1;"), (std::vector<std::string>{"q = a\"b", "r = 1"}));
  // Escaped braces are not counted.
  EXPECT_EQ(get_key_value_pairs("p = a\\{b; r = 1;"), (std::vector<std::string>{"p = a\\{b", "r = 1"}));
  // A quoted value closed before a CR LF line break.
  EXPECT_EQ(get_key_value_pairs("q = \"x; y\";\r\nr = 1;"), (std::vector<std::string>{"q = \"x; y\"", "r = 1"}));
  // This is the message of the scan itself; when called through the reader, it becomes the cause
  // behind the parse message.
  EXPECT_EQ(message_of([] { get_key_value_pairs("a = 1; }"); }),
            "An error was encountered while reading the SuiteInfo file");
}

TEST(SuiteInfo, RepeatedKeyKeepsItsPlaceAndTakesTheLaterValue) {
  // Key a stays first but ends with 3. An entry splits at its first "=", so "c == 4" gives the key
  // c and the value "= 4".
  const auto dict = parse_dict("a = 1; b = 2; a = 3; c == 4;");
  std::vector<std::pair<std::string, std::string>> pairs(dict.begin(), dict.end());
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"a", "3"}, {"b", "2"}, {"c", "= 4"}}));
}

TEST(SuiteInfo, DisabledAndMalformedListEntries) {
  // Only A.suite is left out: disabled = 1 hides an entry, disabled = 0 does not. A path may lack
  // quotes, and the comma inside "x, y" does not split the entry.
  const auto dict = parse_dict(
      "helperSuitesInfo = ({filePath = \"A.suite\"; disabled = 1; }, {filePath = \"B.suite\"; disabled = 0; }, "
      "{filePath = C.suite; }, {filePath = \"<Suite_Root>/D.suite\"; note = \"x, y\"; });");
  EXPECT_EQ(SuiteInfoModifier(dict).get_helper_suites(),
            (std::vector<std::string>{"B.suite", "C.suite", "<Suite_Root>/D.suite"}));
  // A missing key is an error here, not an empty list; an empty list has to be written as ().
  EXPECT_EQ(message_of([&] { SuiteInfoModifier(dict).get_helped_suites(); }),
            "Unable to read helped suites from SuiteInfo");
  // In order: an entry without filePath, a value that is no list, an element that is no
  // dictionary, and a filePath without a value.
  for (const char* bad : {"helperSuitesInfo = ({name = x; });", "helperSuitesInfo = nil;", "helperSuitesInfo = (x);",
                          "helperSuitesInfo = ({filePath; });"}) {
    EXPECT_EQ(message_of([&] { SuiteInfoModifier(parse_dict(bad)).get_helper_suites(); }),
              "Unable to read helper suites from SuiteInfo")
        << bad;
  }
}

TEST(SuiteInfo, WritesOneLineAfterAByteOrderMark) {
  test::TempDir dir;
  SuiteInfoDict dict;
  dict["a"] = "1";
  dict["b"] = "(x)";
  ReadWriteSuiteInfo::write_to_file(dict, dir / "SuiteInfo");
  // The line breaks and tabs of the tool's layout are not reproduced. Each entry ends with "; ",
  // the last one included, just before the closing brace.
  EXPECT_EQ(test::read_file(dir / "SuiteInfo"), BOM + "{a = 1; b = (x); }");
}

TEST(SuiteInfo, ReplacingPathsLeavesOtherEntriesAlone) {
  test::TempDir dir;
  const auto file = dir.write("S.suite/SuiteInfo", TOOL_FILE);
  const auto before = ReadWriteSuiteInfo(file).get_suite_info_dict();
  SuiteInfoModifier modifier(before);
  // Replaces both lists and writes the result to the file, which is why the file is read again
  // below. Backslashes become slashes: ..\Main.suite is stored as ../Main.suite.
  modifier.update_help_suite_paths(file, {"C:\\Suites\\Common.suite"}, {"..\\Main.suite", "/abs/Other.suite"});

  const auto after = ReadWriteSuiteInfo(file).get_suite_info_dict();
  // Together with the loop, which looks up each old key, equal sizes show that no key was added or
  // lost.
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [key, value] : before) {
    if (key != "helperSuitesInfo" && key != "helpedSuitesInfo") {
      EXPECT_EQ(after.at(key), value) << key;
    }
  }
  EXPECT_EQ(after.at("helperSuitesInfo"), "({filePath = \"C:/Suites/Common.suite\"; })");
  EXPECT_EQ(after.at("helpedSuitesInfo"), "({filePath = \"../Main.suite\"; }, {filePath = \"/abs/Other.suite\"; })");
  EXPECT_EQ(SuiteInfoModifier(after).get_helped_suites(),
            (std::vector<std::string>{"../Main.suite", "/abs/Other.suite"}));
  EXPECT_TRUE(test::read_file(file).starts_with(BOM + "{AppVersion = \"23.4\"; helperSuitesInfo = ("));
}

TEST(SuiteInfo, EmptyListAndMissingKeys) {
  SuiteInfoDict dict;
  dict["x"] = "1";
  SuiteInfoModifier modifier(dict);
  // Changes the dictionary in memory only. Missing keys are appended after the existing ones,
  // helper before helped, and an empty list is written as ().
  modifier.replace_help_suite_paths({}, {"P", "Q"});
  std::vector<std::pair<std::string, std::string>> pairs(modifier.suite_info_dict().begin(),
                                                         modifier.suite_info_dict().end());
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                       {"x", "1"},
                       {"helperSuitesInfo", "()"},
                       {"helpedSuitesInfo", "({filePath = \"P\"; }, {filePath = \"Q\"; })"}}));
  EXPECT_EQ(SuiteInfoModifier::replace_backslash_in_path_list({"a\\b\\c", "d/e"}),
            (std::vector<std::string>{"a/b/c", "d/e"}));
}

TEST(SuiteInfo, DisabledEntriesAndExtraKeysSurviveAPathRewrite) {
  SuiteInfoDict dict = parse_dict(
      "helperSuitesInfo = ({filePath = \"../Off.suite\"; disabled = 1; }, {filePath = \"../A.suite\"; alias = a; });"
      "helpedSuitesInfo = ();");
  SuiteInfoModifier modifier(dict);
  // One path is given for a list of two entries, and it fits because only the enabled entry
  // counts. The disabled one stays untouched, and the enabled one keeps its alias key.
  modifier.replace_help_suite_paths({"/suites/A.suite"}, {});
  EXPECT_EQ(modifier.suite_info_dict().at("helperSuitesInfo"),
            "({filePath = \"../Off.suite\"; disabled = 1; }, {filePath = \"/suites/A.suite\"; alias = a; })");
  EXPECT_EQ(modifier.get_helper_suites(), std::vector<std::string>{"/suites/A.suite"});
  // A list of another length is written afresh.
  modifier.replace_help_suite_paths({"X", "Y"}, {});
  // Two paths no longer match the single enabled entry, so the list is rebuilt from the paths
  // alone. The disabled Off.suite entry and the alias key are lost in this case.
  EXPECT_EQ(modifier.suite_info_dict().at("helperSuitesInfo"), "({filePath = \"X\"; }, {filePath = \"Y\"; })");
}

TEST(SuiteInfo, AnEntryThatWouldNotReadBackIsWrittenAsItsPathAlone) {
  // Found by fuzzing: the second entry's other keys hold list text and a stray quote; written back
  // with them, the list no longer read as the paths it was given.
  SuiteInfoModifier modifier(
      ReadWriteSuiteInfo("SuiteInfo")
          .get_suite_info_dict(
              R"({AppVersion = "11.4"; helperSuitesInfo = ({filePath = "A.suite"; disabledd = 1; }, )"
              R"({4"; helperSuitesInfo = ({filePath = "A.suite"; disabledd = 1; }, {filePath = "..\te";filePath = "..\te"; }); })"));
  // Two paths must be read here, because the replacement below gives two. Equal counts would
  // otherwise let the entries keep their other keys.
  ASSERT_EQ(modifier.get_helper_suites(), (std::vector<std::string>{"A.suite", "..\\te"}));
  modifier.replace_help_suite_paths({"../Helpers/A.suite", "../Helpers/te.suite"}, {});
  EXPECT_EQ(modifier.get_helper_suites(), (std::vector<std::string>{"../Helpers/A.suite", "../Helpers/te.suite"}));
  // Both entries are reduced to their paths, the first one too, so its key disabledd is dropped.
  // Reading back exactly the given paths comes before keeping extra keys.
  EXPECT_EQ(modifier.suite_info_dict().at("helperSuitesInfo"),
            "({filePath = \"../Helpers/A.suite\"; }, {filePath = \"../Helpers/te.suite\"; })");
}

TEST(HelperSuiteNames, MissingOrBrokenFilesGiveNoNames) {
  test::TempDir dir;
  // A folder without SuiteInfo simply has no helpers, so nothing is thrown.
  EXPECT_TRUE(get_helper_suite_names(dir.path()).empty());
  dir.write("SuiteInfo", "not a dictionary");
  // The capture must exist before the call, or the warning would be missed. A broken file is
  // logged and gives no names instead of throwing.
  test::LogCapture log;
  EXPECT_TRUE(get_helper_suite_names(dir.path()).empty());
  EXPECT_TRUE(log.contains("Could not read SuiteInfo in '" + dir.path().string() + "' \u2014 no helper suites loaded"));
  dir.write("SuiteInfo",
            "{helperSuitesInfo = ({filePath = \"C:\\Suites\\One.suite\"; }, {filePath = \"Two.suite/\"; },"
            " {filePath = \"<Suite_Root>/x/Three.suite\"; }); }");
  // A backslash separates components on each platform, a slash at the end is ignored, and the
  // <Suite_Root> prefix need not be resolved, since only the last component is used.
  EXPECT_EQ(get_helper_suite_names(dir.path()), (std::vector<std::string>{"One.suite", "Two.suite", "Three.suite"}));
}

}  // namespace
}  // namespace qor::assets
