/*
 * Checks the INI parser against Python's configparser and, for its own additions, against fixed
 * results. In the comparisons the scenarios are written to files that both sides read, and
 * sections, resolved items and both written forms must agree as JSON text, order included. Syntax
 * errors appear while reading, but references such as ${section:key} are resolved only when a
 * value is fetched, so they fail later and per section. The remaining tests cover messages,
 * refused changes, missing files and writing.
 */
#include "config/ini_config_parser.hpp"

#include "base/exception_chain.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace qor::config {
namespace {

using nlohmann::ordered_json;

// Python's configparser in the same dialect: every section's items (or the error class), and
// the written text in both delimiter styles.
const char* const CONFIGPARSER_ORACLE = R"PY(
import configparser, json, sys
results = []
for files in json.load(sys.stdin):
    cp = configparser.ConfigParser(defaults={"verify_ssl": "1"}, interpolation=configparser.ExtendedInterpolation())
    try:
        for path in files:
            with open(path, encoding="utf-8") as f:
                cp.read_file(f)
    except configparser.Error as e:
        results.append({"error": type(e).__name__})
        continue
    items = {}
    for section in ["DEFAULT"] + cp.sections():
        try:
            items[section] = [[k, v] for k, v in cp.items(section)]
        except configparser.Error as e:
            items[section] = {"error": type(e).__name__}
    written = []
    for spaced in (True, False):
        with open(files[-1] + ".out", "w", encoding="utf-8") as f:
            cp.write(f, space_around_delimiters=spaced)
        with open(files[-1] + ".out", encoding="utf-8") as f:
            written.append(f.read())
    results.append({"sections": cp.sections(), "items": items, "written": written})
print(json.dumps(results))
)PY";

// Builds the same JSON as the script, member by member, since the texts are compared. An error
// while reading ends the scenario with just the error name, so nothing of the files read before it
// is reported.
ordered_json our_result(const std::vector<std::filesystem::path>& files) {
  IniConfigParser parser;
  try {
    for (const auto& file : files) parser.read_ini_file(file);
  } catch (const IniConfigError& error) {
    return {{"error", exception_type_name(error)}};
  }
  ordered_json items = ordered_json::object();
  // sections() does not list DEFAULT, so it is put in front by hand, as in the script.
  std::vector<std::string> names{"DEFAULT"};
  for (const auto& name : parser.sections()) names.push_back(name);
  for (const auto& name : names) {
    try {
      // The items are collected first and stored only when all of them resolve. One bad reference
      // thus replaces the whole section by its error, and the other sections are still reported.
      ordered_json pairs = ordered_json::array();
      for (const auto& [key, value] : parser.get_config_items_by_section(name)) pairs.push_back({key, value});
      items[name] = pairs;
    } catch (const IniConfigError& error) {
      items[name] = {{"error", exception_type_name(error)}};
    }
  }
  return {{"sections", parser.sections()},
          {"items", items},
          {"written", {parser.write_string(true), parser.write_string(false)}}};
}

// Each scenario is a list of file texts that one parser reads in turn. The folder must last until
// the end, because Python reads the files first and our parser afterwards.
void expect_same_as_configparser(const std::vector<std::vector<std::string>>& scenarios) {
  test::TempDir dir;
  std::vector<std::vector<std::filesystem::path>> paths;
  ordered_json request = ordered_json::array();
  // Counts across all scenarios, so no file overwrites another.
  int counter = 0;
  for (const auto& texts : scenarios) {
    std::vector<std::filesystem::path> files;
    for (const auto& text : texts) files.push_back(dir.write("f" + std::to_string(counter++) + ".ini", text));
    ordered_json names = ordered_json::array();
    for (const auto& file : files) names.push_back(file.string());
    request.push_back(names);
    paths.push_back(files);
  }
  test::ProcessOptions options;
  options.stdin_text = request.dump();
  const auto result = test::run_process({test::PYTHON, "-c", CONFIGPARSER_ORACLE}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto expected = ordered_json::parse(result.out);
  ASSERT_EQ(expected.size(), scenarios.size());
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    // The oracle reports items in a JSON object whose member order is the section order.
    EXPECT_EQ(our_result(paths[i]).dump(), expected[i].dump()) << "files: " << ordered_json(scenarios[i]).dump();
  }
}

TEST(IniConfigParser, ReadsTheDialectAsConfigparserDoes) {
  // References see the final values, not those read so far: env_name in [second] becomes E2-name
  // although env_id follows it. Only the first delimiter splits a line, so a is "b = c" and c is
  // "d: e". ${DEFAULT:verify_ssl} gives 1 even though the section sets 0, which makes chain "b =
  // c|1|d: e". $$ stands for one dollar, so dollars is "$d: e$".
  expect_same_as_configparser({
      {"[DEFAULT]\n"
       "token_url = https://id.example.com/realms/r/protocol/openid-connect/token\n"
       "; a comment\n"
       "[Env One]\n"
       "host_url = https://qor.example.com\n"
       "Tvf_Client_ID : client-1\n"
       "tvf_client_secret = se$$cret\n"
       "env_id=E1\n"
       "env_name =  Env One  \n"
       "certificate = -----BEGIN CERTIFICATE-----\\nABC\\n-----END CERTIFICATE-----\n"
       "  # an indented comment\n"
       "[second]\n"
       "host_url: ${Env One:host_url}/x\n"
       "env_name = ${env_id}-name\n"
       "env_id = E2\n"
       "multi = first\n"
       "   second line\n"
       "\n"
       "   third\n"
       "\ttabbed\n"
       "# a comment inside the value\n"
       "   fourth\n"
       "\n"
       "\n"
       "verify_ssl = 0\n"
       "empty =\n"
       "colon_empty:\n"
       "a = b = c\n"
       "c = d: e\n"
       "chain = ${a}|${DEFAULT:verify_ssl}|${second:c}\n"
       "dollars = $$${c}$$\n"},
      {"[s]\nstarts_empty =\n  a\n  b\n\n[t]\n  indented = 1\n    continued\nnext = 2\n"},
      {"[a] trailing words\nk = 1\n[[nested]]\nk = 2\n[ spaced ]\nk = 3\n[x=y]\nk = 4\n"},
      {"[crlf]\r\nk = 1\r\nm = a\r\n  b\r\n[cr]\rk = 2\r"},
      {"[unicode]\nGR\xC3\x9C\xC3\x9F\xC3\x89 = caf\xC3\xA9\nnbsp = \xC2\xA0value\xC2\xA0\n"},
      {"[DEFAULT]\nx = 1\n[s]\nk = ${x}\n[DEFAULT]\ny = 2\n"},
      {"# only comments\n\n; here\n"},
      {""},
  });
}

TEST(IniConfigParser, LaterFilesContinueSectionsAndReplaceKeys) {
  // Repeating a section or key is an error only within one file. Across files, b becomes 3, a
  // stays and c is added, and the last file replaces the built-in verify_ssl of 1.
  expect_same_as_configparser({
      {"[s]\na = 1\nb = 2\n", "[s]\nb = 3\nc = 4\n[t]\nk = v\n", "[DEFAULT]\nverify_ssl = 0\n"},
  });
}

TEST(IniConfigParser, SyntaxErrorsAsConfigparserReportsThem) {
  // Keys are compared in lower case, so Key and key clash. The header [DEFAULT] may be repeated,
  // unlike other headers, but a key given twice below it may not. The indented [s] is read as a
  // header, because there is no value yet that it could continue.
  expect_same_as_configparser({
      {"[s]\na = 1\n[t]\n[s]\n"},
      {"[s]\nKey = 1\nkey = 2\n"},
      {"[DEFAULT]\nk = 1\n[DEFAULT]\nk = 2\n"},
      {"k = 1\n[s]\n"},
      {"  [s]\n"},
      {"[s]\njust words\nk = 1\n"},
      {"[s]\n= value\n"},
      {"[]\n"},
  });
}

TEST(IniConfigParser, ReferenceErrorsAsConfigparserReportsThem) {
  // These files can all be read; the errors come from fetching the items. Every faulty section
  // fails by itself, so one text can hold several cases. Endless references, as in [self] and
  // [loop], end at a depth limit. [deep] does resolve: its $$ is folded once, so a is "$x".
  expect_same_as_configparser({
      {"[lone]\nsecret = a$b\n[end]\nk = a$\n"},
      {"[missing]\nk = ${nothing}\n[nosection]\nk = ${nowhere:k}\n[emptypart]\nk = ${:k}\n"},
      {"[self]\na = ${a}\n[loop]\na = ${b}\nb = ${a}\n"},
      {"[colons]\nk = ${a:b:c}\n[empty]\nk = ${}\n[open]\nk = ${a\n"},
      {"[deep]\na = ${b}\nb = ${c}\nc = $$x\n"},
  });
}

TEST(IniConfigParser, SyntaxErrorMessagesNameFileAndLine) {
  IniConfigParser parser;
  try {
    parser.read_ini_string("[s]\nk = 1\nK = 2\n", "envs.ini");
    FAIL();
  } catch (const DuplicateOptionError& error) {
    EXPECT_STREQ(error.what(), "While reading from 'envs.ini' [line  3]: option 'k' in section 's' already exists");
  }
  try {
    parser.read_ini_string("[s]\nk = 1\nnot a key line\n", "envs.ini");
    FAIL();
  } catch (const ParsingError& error) {
    EXPECT_STREQ(error.what(), "Source contains parsing errors: 'envs.ini'\n\t[line  3]: 'not a key line'");
  }
  // A lone E9 byte is Latin-1, not valid UTF-8, and is refused rather than converted.
  EXPECT_THROW(parser.read_ini_string("[s]\nk = caf\xE9\n", "latin1.ini"), IniConfigError);
}

TEST(IniConfigParser, AFailedReadLeavesTheConfigurationAsItWas) {
  IniConfigParser parser;
  parser.read_ini_string("[s]\nk = 1\n");
  // The new k and the section t come before the repeated header that fails, so a parser that
  // stored values while reading would show them below.
  EXPECT_THROW(parser.read_ini_string("[s]\nk = 2\n[t]\nx = 1\n[t]\n"), DuplicateSectionError);
  EXPECT_EQ(parser.sections(), std::vector<std::string>{"s"});
  EXPECT_EQ(parser.get("s", "k"), "1");
}

TEST(IniConfigParser, MissingFileDoesNothingAndReadOnlyFileIsRead) {
  test::TempDir dir;
  IniConfigParser parser;
  parser.read_ini_file(dir / "absent.ini");
  parser.read_ini_file(dir.path());  // a folder is not a file either
  EXPECT_TRUE(parser.sections().empty());

  const auto file = dir.write("envs.ini", "[env]\nhost_url = https://h\n");
  // Without write permission for the owner, reading must manage with a file opened for reading
  // only.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  parser.read_ini_file(file);
  // The defaults come first, then the section's own keys.
  EXPECT_EQ(parser.get_config_items_by_section("env"), (ConfigItems{{"verify_ssl", "1"}, {"host_url", "https://h"}}));
  EXPECT_THROW(parser.get_config_items_by_section("other"), NoSectionError);
}

TEST(IniConfigParser, SettingValuesChecksDollarsAndKeys) {
  IniConfigParser parser;
  // Values are given in their file form: $$ is one dollar when fetched. The section is created by
  // the call, and the key is found in lower case.
  parser.add_configurations_to_section("env", {{"Tvf_Client_Secret", "pa$$word"}, {"ref", "${tvf_client_secret}!"}});
  EXPECT_EQ(parser.get("env", "tvf_client_secret"), "pa$word");
  EXPECT_EQ(parser.get("env", "ref"), "pa$word!");

  // The single dollar in the second value is refused, and the valid first one must not be kept
  // either.
  EXPECT_THROW(parser.add_configurations_to_section("env", {{"ok", "fine"}, {"bad", "pa$word"}}),
               InterpolationSyntaxError);
  EXPECT_EQ(parser.get("env", "ok"), std::nullopt);  // nothing of a refused batch is set
  // A key with a delimiter or a line feed, or such a section name, would be read back as something
  // else once written, so it is refused when set.
  EXPECT_THROW(parser.add_configurations_to_section("env", {{"a=b", "v"}}), IniConfigError);
  EXPECT_THROW(parser.add_configurations_to_section("env", {{"two\nlines", "v"}}), IniConfigError);
  EXPECT_THROW(parser.add_section_to_file("new\nline"), IniConfigError);

  parser.add_section_to_file("env");  // exists: nothing happens
  // DEFAULT is accepted without an error but does not become an ordinary section. What is set in
  // it shows through in env.
  parser.add_section_to_file("DEFAULT");
  parser.add_configurations_to_section("DEFAULT", {{"certificate", "pem"}});
  EXPECT_EQ(parser.sections(), std::vector<std::string>{"env"});
  EXPECT_EQ(parser.get("env", "certificate"), "pem");
}

TEST(IniConfigParser, WritesDefaultFirstAndReadsBackWhatItWrote) {
  test::TempDir dir;
  IniConfigParser parser;
  parser.add_section_to_file("empty");
  parser.add_configurations_to_section("env", {{"host_url", "https://h"}, {"multi", "a\n\nb"}, {"blank", ""}});
  const auto file = dir / "out.ini";
  parser.write_file(file);
  // Further lines of a value get a leading tab to mark them as its continuation. The empty line in
  // the middle becomes a lone tab, and an empty value keeps the blank behind its delimiter.
  EXPECT_EQ(test::read_file(file),
            "[DEFAULT]\nverify_ssl = 1\n\n[empty]\n\n[env]\nhost_url = https://h\nmulti = a\n\t\n\tb\nblank = \n\n");
  parser.write_file(file, false);
  // The first 24 characters are the header line (10), verify_ssl=1 with its line feed (13) and the
  // empty line (1).
  EXPECT_EQ(test::read_file(file).substr(0, 24), "[DEFAULT]\nverify_ssl=1\n\n");

  IniConfigParser again;
  // Reads the form without blanks, which was written last. The value with an empty line inside
  // must come back unchanged.
  again.read_ini_file(file);
  EXPECT_EQ(again.get_config_items_by_section("env"), parser.get_config_items_by_section("env"));
  // Folders that do not exist are not created; the write fails with an error.
  EXPECT_THROW(parser.write_file(dir / "no" / "such" / "folder.ini"), IniConfigError);
}

}  // namespace
}  // namespace qor::config
