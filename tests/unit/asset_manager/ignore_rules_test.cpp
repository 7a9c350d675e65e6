/*
 * Tests the ignore rules on three levels: as text that is read and written back, as single
 * patterns matched against path strings, and as whole rule sets that split a real folder into
 * ignored and noticed files. The pattern tables all run through one parameterized test, and
 * Python's fnmatch gives independent answers for matching within a segment. The folder tests share
 * a fixture that builds its tree afresh for each test, so links added in one do not show in
 * another.
 */
#include "asset_manager/common/ignore_rules.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace qor::assets {
namespace {

namespace fs = std::filesystem;

std::string written(const IgnoreRules& rules) {
  std::ostringstream out;
  rules.write_vam_ignore(out);
  return out.str();
}

TEST(VamIgnore, DefaultRulesGiveFiveSortedLines) {
  EXPECT_EQ(written(tvf_suite_ignore_rules()), "*.suite/Results/\n.DS_Store\n.timestamp\n.vam/\nResults/");
  EXPECT_EQ(to_string(tvf_suite_ignore_rules()), "IgnoreRules<5 patterns>");
  EXPECT_EQ(to_string(IgnoreRules()), "IgnoreRules<1 pattern>");
  EXPECT_EQ(IgnoreRules().patterns(), std::set<std::string>{".vam/"});
}

TEST(VamIgnore, ReadsCommentsBlanksAndIndentedLines) {
  // The "#" starts a comment in the first column only. Further in, as in "  #x", the blanks are
  // cut off and the rest is a pattern.
  std::istringstream in("# comment\n\n   \n  Logs/  \n  #x");
  const auto rules = IgnoreRules::read_vam_ignore(in);
  EXPECT_EQ(rules.patterns(), (std::set<std::string>{"#x", ".vam/", "Logs/"}));
  // The pattern "#x" is written indented, so that it is not read back as a comment.
  EXPECT_EQ(written(rules), " #x\n.vam/\nLogs/");
  EXPECT_EQ(IgnoreRules::read_vam_ignore_text(written(rules)), rules);
}

TEST(VamIgnore, SplitsAtEveryLineBreakAndCollapsesDuplicates) {
  // The byte order mark must go, or the first pattern would not be "a"; its literal ends early
  // because that letter would otherwise join the hex escape. CR LF, a lone CR and a lone LF each
  // end a line.
  const auto rules = IgnoreRules::read_vam_ignore_text(
      "\xEF\xBB\xBF"
      "a\r\nb\rc\nd\r\n\r\na\n.vam/");
  EXPECT_EQ(rules.patterns(), (std::set<std::string>{".vam/", "a", "b", "c", "d"}));
  // Written and read again the set stays the same.
  EXPECT_EQ(IgnoreRules::read_vam_ignore_text(written(rules)), rules);
}

TEST(VamIgnore, WrittenThroughAnInPlaceRewrite) {
  test::TempDir dir;
  const auto file = dir.write(".vamignore", "old content that is longer than the new one, by far");
  {
    auto out = open_file_for_writing(file);
    tvf_suite_ignore_rules().write_vam_ignore(out);
  }
  EXPECT_EQ(test::read_file(file), "*.suite/Results/\n.DS_Store\n.timestamp\n.vam/\nResults/");
}

TEST(VamIgnore, PatternsThatCannotBeAppliedAreRefused) {
  // Refused are the empty pattern, paths from a root or a drive letter, and ".." as a segment in
  // whatever place, even last as in "Logs/..".
  for (const char* bad : {"", "/etc/", "/", "\\Results", "C:/Windows/", "c:x", "../outside/", "a/../../b", "Logs/.."}) {
    EXPECT_THROW(IgnoreRules({std::string(bad)}), AssetManagerException) << "'" << bad << "'";
  }
  EXPECT_THROW(IgnoreRules::read_vam_ignore_text("Results/\n/home/**\n"), AssetManagerException);
  // In "ab:c" two letters precede the colon, so it is no drive; "#x" is a comment only in a text,
  // not when given as a pattern.
  EXPECT_NO_THROW(IgnoreRules({"./Results/", "a//b", "ab:c", "#x"}));
}

struct GlobCase {
  const char* pattern;
  const char* path;
  bool is_folder;
  bool matches;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GlobCase; without it a case is printed as raw bytes.
void PrintTo(const GlobCase& c, std::ostream* out) {
  *out << c.pattern << " vs " << c.path << (c.is_folder ? " (folder)" : "");
}

class GlobTable : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobTable, MatchesRelativeToTheAssetFolder) {
  const auto& c = GetParam();
  EXPECT_EQ(GlobPattern(c.pattern, true).matches(std::string_view(c.path), c.is_folder), c.matches)
      << c.pattern << " vs " << c.path;
}

// One instantiation per kind of rule, so that a case's name says what it is about.
INSTANTIATE_TEST_SUITE_P(
    AnchoredAtTheAssetFolder, GlobTable,
    testing::Values(GlobCase{".DS_Store", ".DS_Store", false, true},
                    GlobCase{".DS_Store", "sub/.DS_Store", false, false},
                    GlobCase{"*.suite/Results/", "Login.suite/Results", true, true},
                    GlobCase{"*.suite/Results/", "x/Login.suite/Results", true, false},
                    GlobCase{"*.suite/Results/", "Login.suite/Results", false, false},  // folders only
                    GlobCase{"Results", "Results", false, true}, GlobCase{"Results", "Results", true, true}));
// Wildcards stay within a segment; dot names are matched like others.
INSTANTIATE_TEST_SUITE_P(
    Wildcards, GlobTable,
    testing::Values(GlobCase{"*", "a/b", false, false}, GlobCase{"*", ".hidden", false, true},
                    GlobCase{"*.txt", "notes.txt", false, true}, GlobCase{"*.txt", ".txt", false, true},
                    GlobCase{"a*b*c", "aXbYbZc", false, true}, GlobCase{"a*b*c", "aXbYbZ", false, false},
                    GlobCase{"?.log", "1.log", false, true}, GlobCase{"?.log", "12.log", false, false},
                    GlobCase{"?", "é", false, true}));  // one character, not one byte
// A "]" right after "[" or "[!" is a member of the set, and so is a "-" at the end. The reversed
// range [z-a] matches nothing, and a "[" without a closing bracket stands for itself, so "[abc"
// matches just that text.
INSTANTIATE_TEST_SUITE_P(
    BracketSets, GlobTable,
    testing::Values(GlobCase{"[abc].txt", "b.txt", false, true}, GlobCase{"[abc].txt", "d.txt", false, false},
                    GlobCase{"[!abc].txt", "d.txt", false, true}, GlobCase{"[!abc].txt", "a.txt", false, false},
                    GlobCase{"file[0-9]", "file7", false, true}, GlobCase{"file[0-9]", "filex", false, false},
                    GlobCase{"[]]", "]", false, true}, GlobCase{"[!]]", "x", false, true},
                    GlobCase{"[a-]", "-", false, true}, GlobCase{"[z-a]", "m", false, false},
                    GlobCase{"[abc", "[abc", false, true}, GlobCase{"[abc", "a", false, false}));
INSTANTIATE_TEST_SUITE_P(
    AcrossLevels, GlobTable,
    testing::Values(GlobCase{"**/Results/", "Results", true, true}, GlobCase{"**/Results/", "a/b/Results", true, true},
                    GlobCase{"**/*.png", "shot.png", false, true}, GlobCase{"**/*.png", "a/b/c/shot.png", false, true},
                    GlobCase{"Logs/**", "Logs", true, true}, GlobCase{"Logs/**", "Logs/x/y.txt", false, true},
                    GlobCase{"a/**/z", "a/z", false, true}, GlobCase{"a/**/z", "a/b/c/z", false, true},
                    GlobCase{"a/**/z", "b/a/z", false, false}, GlobCase{"**/**/x", "x", false, true},
                    GlobCase{"a**b", "aXYb", false, true}, GlobCase{"a**b", "aX/Yb", false, false}));
// Case is told apart here; "./" and doubled slashes are spelling only.
INSTANTIATE_TEST_SUITE_P(CaseAndSpelling, GlobTable,
                         testing::Values(GlobCase{"results/", "Results", true, false},
                                         GlobCase{"./Results/", "Results", true, true},
                                         GlobCase{"a//b", "a/b", false, true}));

TEST(IgnoreRules, CaseIsFoldedWhereTheFileSystemFoldsIt) {
  const GlobPattern folded("results/*.LOG", false);
  EXPECT_TRUE(folded.matches(std::string_view("Results/run.log"), false));
  EXPECT_TRUE(GlobPattern("[A-C]x", false).matches(std::string_view("bX"), false));
  EXPECT_FALSE(GlobPattern("results/*.LOG", true).matches(std::string_view("Results/run.log"), false));
}

// Python's fnmatch, a second implementation of segment globbing, over many pattern/name pairs.
TEST(IgnoreRules, SegmentMatchingAgreesWithPythonFnmatch) {
  // These go into the script between single quotes without escaping, so neither list may hold a
  // quote or a backslash. Names need to be free of slashes too, as fnmatch lets "*" cross them.
  const std::vector<std::string> patterns = {"*",      "?",     "*.*",   "a*",     "*a",     "[ab]*",
                                             "[!ab]*", "a?c",   "[a-c]", "[!a-c]", "*[0-9]", "a*a*a",
                                             "[]a]",   "[!]a]", "[",     "x[",     "[-a]"};
  const std::vector<std::string> names = {"a",  "b",  "abc", "aXc", ".a", "a.b", "]",  "-", "aaa",
                                          "ba", "x[", "[",   "z9",  "",   "cab", "a.", "A"};
  std::string script = "import fnmatch\nfor p in " + std::string("[");
  for (const auto& p : patterns) script += "'" + p + "',";
  script += "]:\n  for n in [";
  for (const auto& n : names) script += "'" + n + "',";
  // Patterns form the outer loop and names the inner one, the order the comparison below repeats.
  // With end='' the output is nothing but digits, 17 * 17 = 289 of them.
  script += "]:\n    print(1 if fnmatch.fnmatchcase(n, p) else 0, end='')\n";
  test::TempDir dir;
  const auto file = dir.write("oracle.py", script);
  FILE* pipe = popen(("/usr/bin/python3 " + file.string()).c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string answers;
  for (int c; (c = fgetc(pipe)) != EOF;) answers += static_cast<char>(c);
  pclose(pipe);
  // Also catches a missing interpreter or a script error, since popen itself succeeds once the
  // shell starts; the indexing below relies on this length.
  ASSERT_EQ(answers.size(), patterns.size() * names.size());
  std::size_t i = 0;
  for (const auto& p : patterns) {
    const GlobPattern glob(p, true);
    for (const auto& n : names) {
      if (n.empty()) {
        // The script printed a digit for it too, so the index must move on or later answers would
        // shift.
        ++i;  // an empty name is no path segment
        continue;
      }
      EXPECT_EQ(glob.matches(std::string_view(n), false), answers[i++] == '1') << "pattern " << p << " name " << n;
    }
  }
}

class IgnoredFiles : public testing::Test {
 protected:
  // Other/Deep/Results and Sub/.DS_Store carry ignored names, but too deep for the anchored
  // default patterns.
  IgnoredFiles() {
    for (const char* file : {"Results/run/log.txt", "Results/top.png", "Login.suite/Results/a.png",
                             "Login.suite/Scripts/x.script", "Other/Deep/Results/keep.txt", "Sub/.DS_Store",
                             ".DS_Store", ".timestamp", ".vam/index.json", ".vamignore", "Scripts/Login.script"}) {
      dir.write(file, "x");
    }
  }
  std::set<std::string> relative(const std::set<fs::path>& files) const {
    std::set<std::string> out;
    for (const auto& file : files) {
      EXPECT_TRUE(file.is_absolute());
      out.insert(get_local_path(file, dir.path()));
    }
    return out;
  }
  test::TempDir dir;
};

TEST_F(IgnoredFiles, DefaultRulesIgnoreTheToolsResultFolders) {
  const auto rules = tvf_suite_ignore_rules();
  // The two expected sets add up to the 11 files of the fixture, 6 ignored and 5 noticed, so no
  // file is lost or listed twice.
  EXPECT_EQ(relative(rules.get_ignored_files(dir.path())),
            (std::set<std::string>{"Results/run/log.txt", "Results/top.png", "Login.suite/Results/a.png", ".DS_Store",
                                   ".timestamp", ".vam/index.json"}));
  EXPECT_EQ(relative(rules.get_noticed_files(dir.path())),
            (std::set<std::string>{"Login.suite/Scripts/x.script", "Other/Deep/Results/keep.txt", "Sub/.DS_Store",
                                   ".vamignore", "Scripts/Login.script"}));
}

TEST_F(IgnoredFiles, MetadataFolderIsIgnoredEvenWhenTheFileOmitsIt) {
  const auto rules = IgnoreRules::read_vam_ignore_text("Scripts/\n");
  EXPECT_TRUE(rules.patterns().contains(".vam/"));
  // The rules come from a text that names only Scripts/, so this match is owed to the .vam/
  // pattern added on reading.
  EXPECT_TRUE(rules.get_ignored_files(dir.path()).contains(dir / ".vam/index.json"));
  EXPECT_FALSE(rules.get_noticed_files(dir.path()).contains(dir / ".vam/index.json"));
}

TEST_F(IgnoredFiles, LinksCountByTheirTargetsAndFolderLinksAreNotFollowed) {
  fs::create_symlink("Scripts/Login.script", dir / "linked.script");
  fs::create_symlink("missing", dir / "dangling.script");
  fs::create_directory_symlink("Scripts", dir / "ScriptsLink");
  // "*.script" reaches top-level names only, so Scripts/Login.script stays out while its link is
  // caught. dangling.script fits the pattern too, but has no target file and is not listed.
  const IgnoreRules rules({"*.script", "**/x.script"});
  EXPECT_EQ(relative(rules.get_ignored_files(dir.path())),
            (std::set<std::string>{"linked.script", "Login.suite/Scripts/x.script", ".vam/index.json"}));
  const IgnoreRules everything({"**"});
  EXPECT_TRUE(everything.get_noticed_files(dir.path()).empty());
  // ScriptsLink fits "**" as well, yet its contents are not collected through the link.
  EXPECT_FALSE(everything.get_ignored_files(dir.path()).contains(dir / "ScriptsLink/Login.script"));
}

}  // namespace
}  // namespace qor::assets
