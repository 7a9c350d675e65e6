// The server's file actions reach the suite root folder and the listed roots only, and only
// regular files in them, whatever the path says (absolute, "..", links).
#include "agent/file_actions.hpp"
#include "agent/file_roots.hpp"
#include "agent/text_file.hpp"
#include "base/beneath.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

namespace qor::agent {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

const Json REFUSED = {{"result", "error"}};
const Json SAVED = {{"result", "success"}};

// suite/ is the suite root; outside/ holds what the server must not reach; links lead from one
// to the other.
class Confinement : public ::testing::Test {
 protected:
  Confinement() {
    dir.write("suite/Main.suite/main.script", "put 1");
    dir.write("suite/Main.suite/data.csv", "a,b");
    dir.write("outside/secret.txt", "secret");
    dir.write("outside/secret.script", "secret script");
    dir.write("outside/secret.csv", "secret,csv");
    fs::create_directory_symlink(dir / "outside", dir / "suite/to-outside");
    fs::create_symlink(dir / "outside/secret.txt", dir / "suite/secret-link.txt");
    fs::create_symlink(dir / "outside/secret.script", dir / "suite/Main.suite/stolen.script");
    fs::create_symlink(dir / "outside/secret.csv", dir / "suite/Main.suite/stolen.csv");
    fs::create_symlink(dir / "suite/Main.suite/main.script", dir / "suite/inner-link.script");
  }

  std::string at(const std::string& relative) const { return (dir / relative).string(); }

  test::TempDir dir;
  FileRoots roots{at("suite")};
  test::LogCapture log;
};

// Every way out of the suite folder, for reading: the action's error reply and a warning that
// names the path and the setting that widens the roots.
TEST_F(Confinement, ReadsOutsideTheRootsAreRefusedWithAWarning) {
  for (const std::string& path :
       {at("outside/secret.txt"), at("suite/../outside/secret.txt"), at("suite/Main.suite/../../outside/secret.txt"),
        at("suite/to-outside/secret.txt"), at("suite/secret-link.txt"), std::string("/etc/passwd")}) {
    EXPECT_EQ(readFile(roots, {{"path", path}}), REFUSED) << path;
    EXPECT_TRUE(
        log.contains("[WARNI] Refused readFile of " + path + ": it lies outside the suite root folder " + at("suite")))
        << log.text();
  }
  EXPECT_TRUE(
      log.contains("add its folder to the setting allowed_roots (INI key, QOR_ALLOWED_ROOTS or "
                   "--allowed-roots)"));
  EXPECT_EQ(readFile(roots, {{"path", at("suite/inner-link.script")}}),
            (Json{{"result", "success"}, {"contents", "put 1"}}));
  EXPECT_EQ(readFile(roots, {{"path", at("suite/Main.suite/../Main.suite/main.script")}})["result"], "success");
}

TEST_F(Confinement, WritesAndDeletesOutsideTheRootsChangeNothing) {
  for (const std::string& path :
       {at("outside/new.txt"), at("suite/../outside/new.txt"), at("suite/to-outside/new.txt")})
    EXPECT_EQ(saveFile(roots, {{"path", path}, {"content", "x"}}), REFUSED) << path;
  EXPECT_FALSE(fs::exists(dir / "outside/new.txt"));
  for (const std::string& path : {at("outside/secret.txt"), at("suite/to-outside/secret.txt")})
    EXPECT_EQ(delFile(roots, {{"path", path}}), REFUSED) << path;
  EXPECT_EQ(test::read_file(dir / "outside/secret.txt"), "secret");
  EXPECT_TRUE(log.contains("Refused saveFile of " + at("outside/new.txt")));
  EXPECT_TRUE(log.contains("Refused delFile of " + at("suite/to-outside/secret.txt")));
  // A new file in a new folder of the suite is fine.
  EXPECT_EQ(saveFile(roots, {{"path", at("suite/New.suite/Scripts/a.script")}, {"content", "x"}}), SAVED);
}

// A link in the last component is never written through or deleted, wherever it points.
TEST_F(Confinement, WritesAndDeletesDoNotFollowALinkInTheLastComponent) {
  EXPECT_EQ(saveFile(roots, {{"path", at("suite/secret-link.txt")}, {"content", "x"}}), REFUSED);
  EXPECT_EQ(saveFile(roots, {{"path", at("suite/inner-link.script")}, {"content", "x"}}), REFUSED);
  EXPECT_EQ(test::read_file(dir / "outside/secret.txt"), "secret");
  EXPECT_EQ(test::read_file(dir / "suite/Main.suite/main.script"), "put 1");
  EXPECT_EQ(delFile(roots, {{"path", at("suite/inner-link.script")}}), REFUSED);
  EXPECT_TRUE(fs::is_symlink(dir / "suite/inner-link.script"));
  EXPECT_EQ(delFile(roots, {{"path", at("suite/to-outside")}}), REFUSED);
  EXPECT_TRUE(fs::exists(dir / "outside/secret.txt"));
}

TEST_F(Confinement, ListingsOfFoldersOutsideTheRootsGetNoAnswerOrTheErrorReply) {
  EXPECT_THROW(listWendprose(roots, at("outside")), FileActionError);
  EXPECT_THROW(listWendprose(roots, at("suite/to-outside")), FileActionError);
  EXPECT_THROW(listCsv(roots, Json::array({at("suite/Main.suite"), at("outside")})), FileActionError);
  EXPECT_THROW(fetchFile(roots, at("suite/Main.suite") + "|" + at("outside/secret.txt")), FileActionError);
  EXPECT_EQ(listFiles(roots, {{"path", at("suite/to-outside")}}), REFUSED);
  EXPECT_TRUE(log.contains("Refused listCsv of " + at("outside")));
}

// A listed file that is a link leading out of the roots is left out (with a warning); the rest
// of the listing stands.
TEST_F(Confinement, ListedLinksLeadingOutsideAreLeftOut) {
  const Json scripts = listWendprose(roots, at("suite/Main.suite"));
  ASSERT_EQ(scripts.size(), 1u) << scripts.dump();
  EXPECT_EQ(scripts[0]["scriptFile"], "main.script");
  const Json csv = listCsv(roots, Json::array({at("suite/Main.suite")}));
  ASSERT_EQ(csv.size(), 1u) << csv.dump();
  EXPECT_EQ(csv[0]["csvFile"], "data.csv");
  EXPECT_THROW(fetchFile(roots, at("suite/Main.suite/stolen.csv")), FileActionError);
  EXPECT_TRUE(log.contains("Refused listWendprose of " + at("suite/Main.suite/stolen.script")));
  EXPECT_THROW(read_script_file(roots, at("suite/Main.suite"), "stolen.script"), FileActionError);
  EXPECT_EQ(read_script_file(roots, at("suite/Main.suite"), "main.script"), "put 1");
}

TEST_F(Confinement, ListedRootsAndTheWildcardWidenTheReach) {
  const FileRoots widened(at("suite"), " " + at("elsewhere") + FileRoots::LIST_SEPARATOR + at("outside") + " ");
  EXPECT_EQ(readFile(widened, {{"path", at("suite/secret-link.txt")}})["contents"], "secret");
  EXPECT_EQ(readFile(widened, {{"path", at("outside/secret.txt")}})["contents"], "secret");
  EXPECT_FALSE(widened.allows_everything());

  const FileRoots everything(at("suite"), "*");
  EXPECT_TRUE(everything.allows_everything());
  EXPECT_EQ(readFile(everything, {{"path", at("outside/secret.txt")}})["contents"], "secret");
  EXPECT_EQ(saveFile(everything, {{"path", at("outside/new/deeper/x.txt")}, {"content", "x"}}), SAVED);
}

// An allowed root named relative to whatever folder the agent started in is never what the
// tester meant: it is left out, with a warning.
TEST(FileRoots, RelativeAllowedRootsAreLeftOutWithAWarning) {
  test::LogCapture log;
  const FileRoots roots("/suites", std::string("shared/suites") + FileRoots::LIST_SEPARATOR + "/data/suites");
  EXPECT_EQ(roots.roots(), (std::vector<fs::path>{"/suites", "/data/suites"}));
  EXPECT_TRUE(log.contains("[WARNI] The setting allowed_roots lists the relative path shared/suites: it is left out"))
      << log.text();
}

TEST(FileRoots, WhatLiesWithin) {
  test::TempDir dir;
  fs::create_directories(dir / "suite/sub");
  fs::create_directories(dir / "suite-two");
  dir.write("suite/a.txt", "a");
  const std::string suite = (dir / "suite").string();
  struct Case {
    std::string path;
    beneath::Outcome outcome;
  };
  using beneath::Outcome;
  const Case cases[] = {
      {suite, Outcome::opened},
      {suite + "/", Outcome::opened},
      {suite + "/sub/../a.txt", Outcome::opened},
      {suite + "/../suite/a.txt", Outcome::opened},
      {suite + "/sub/new/deeper.txt", Outcome::missing},
      {suite + "/missing/../a.txt", Outcome::missing},  // as the kernel finds it: no text tidying
      {suite + "/..", Outcome::leads_out},
      {suite + "/missing/../../x", Outcome::missing},
      {(dir / "suite-two").string(), Outcome::leads_out},  // shares the start of the name, not the folder
      {"/", Outcome::leads_out},
  };
  const FileRoots roots(suite);
  for (const auto& c : cases) EXPECT_EQ(roots.open(c.path, beneath::Target::file).outcome, c.outcome) << c.path;
  // Changing a path opens its folder, never where a link in the last component leads.
  fs::create_symlink(dir / "suite-two", dir / "suite/link");
  EXPECT_EQ(roots.open(suite + "/link", beneath::Target::folder).outcome, Outcome::leads_out);
  const auto parent = roots.open_parent(suite + "/link");
  EXPECT_TRUE(parent.folder.opened());
  EXPECT_EQ(parent.name, "link");
  EXPECT_EQ(roots.open_parent(suite + "/link/x").folder.outcome, Outcome::leads_out);
  EXPECT_TRUE(roots.open_parent(suite + "/sub/..").name.empty());
  // The root by its own name is an entry of the folder above it: not to be replaced or deleted.
  EXPECT_EQ(roots.open_parent(suite).folder.outcome, Outcome::leads_out);
  EXPECT_EQ(roots.open_parent(suite + "/..").folder.outcome, Outcome::leads_out);
}

// The ways out that a tester's own link opens when ".." is tidied as text, or a path is checked
// and then opened by name: S.suite/link leads to a folder outside (or to the home folder).
TEST_F(Confinement, NoWayOutThroughALinkReachedByDotDot) {
  dir.write("suite/S.suite/a.txt", "a");
  fs::create_directories(dir / "suite/S.suite/x");
  dir.write("outside/Docs/thesis.odt", "thesis");
  fs::create_directory_symlink(dir / "outside", dir / "suite/S.suite/link");
  fs::create_directory_symlink("../../outside", dir / "suite/S.suite/rel-link");
  const std::string suite = at("suite/S.suite");
  std::string too_long = suite + "/";
  while (too_long.size() <= beneath::max_path_length()) too_long += "x/../";
  too_long += "link/Docs/thesis.odt";
  for (const std::string& path : {suite + "/nonexist/../link/Docs/thesis.odt", suite + "/a.txt/../link/Docs/thesis.odt",
                                  suite + "/x/../link/Docs/thesis.odt", suite + "/x/../rel-link/Docs/thesis.odt",
                                  too_long, suite + "/link/../outside/Docs/thesis.odt"}) {
    EXPECT_EQ(readFile(roots, {{"path", path}}), REFUSED) << path.substr(0, 120);
    EXPECT_EQ(listFiles(roots, {{"path", path.substr(0, path.size() - std::string("/thesis.odt").size())}}), REFUSED)
        << path.substr(0, 120);
  }
  for (const std::string& path : {suite + "/x/../link/Docs/new.txt", suite + "/nonexist/../link/new.txt"})
    EXPECT_EQ(saveFile(roots, {{"path", path}, {"content", "x"}}), REFUSED) << path;
  EXPECT_FALSE(fs::exists(dir / "outside/Docs/new.txt"));
  EXPECT_FALSE(fs::exists(dir / "outside/new.txt"));
  for (const std::string& path : {suite + "/a.txt/../link/Docs/thesis.odt", suite + "/x/../link/Docs/thesis.odt"})
    EXPECT_EQ(delFile(roots, {{"path", path}}), REFUSED) << path;
  EXPECT_EQ(test::read_file(dir / "outside/Docs/thesis.odt"), "thesis");
  // The same folders without the link stay open to the server.
  EXPECT_EQ(readFile(roots, {{"path", suite + "/x/../a.txt"}})["contents"], "a");
  EXPECT_EQ(saveFile(roots, {{"path", suite + "/x/../b.txt"}, {"content", "b"}}), SAVED);
  EXPECT_EQ(test::read_file(dir / "suite/S.suite/b.txt"),
            "\xEF\xBB\xBF"
            "b");
}

// A link naming an absolute path is judged as a path of its own: into the roots it is followed,
// out of them refused.
TEST_F(Confinement, AbsoluteLinksAreJudgedWhereTheyLead) {
  EXPECT_EQ(readFile(roots, {{"path", at("suite/inner-link.script")}})["contents"], "put 1");
  fs::create_directory_symlink(dir / "suite/Main.suite", dir / "suite/main-alias");
  EXPECT_EQ(saveFile(roots, {{"path", at("suite/main-alias/new.script")}, {"content", "n"}}), SAVED);
  EXPECT_TRUE(fs::exists(dir / "suite/Main.suite/new.script"));
  fs::create_directory_symlink(dir / "suite/main-alias", dir / "suite/alias-of-alias");
  EXPECT_EQ(readFile(roots, {{"path", at("suite/alias-of-alias/main.script")}})["contents"], "put 1");
  fs::create_directory_symlink(dir / "suite/to-outside/..", dir / "suite/sneaky");
  EXPECT_EQ(readFile(roots, {{"path", at("suite/sneaky/outside/secret.txt")}}), REFUSED);
}

TEST(FileRoots, WithoutASuiteRootNothingIsReachable) {
  test::LogCapture log;
  const FileRoots none("", " ");
  EXPECT_EQ(none.open(fs::current_path(), beneath::Target::folder).outcome, beneath::Outcome::leads_out);
  EXPECT_EQ(none.open("/", beneath::Target::folder).outcome, beneath::Outcome::leads_out);
  none.log_at_start();
  EXPECT_TRUE(log.contains("[WARNI] No suite root folder is set: the server's file actions and downloads are refused"));
  none.log_refusal("readFile", "/x");
  EXPECT_TRUE(log.contains("Refused readFile of /x: no suite root folder is set."));
  FileRoots("/suites", "*").log_at_start();
  EXPECT_TRUE(log.contains("[WARNI] The setting allowed_roots holds \"*\""));
}

// Devices, pipes and sockets are never read or written: reading a pipe nobody writes to would
// wait forever, reading a device may never end.
TEST(RegularFilesOnly, SpecialFilesAreRefusedAtOnce) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const FileRoots roots(dir.path().string(), fs::path("/dev").string());
  auto outcome = std::async(std::launch::async, [&] {
    return std::vector<Json>{readFile(roots, {{"path", fifo.string()}}),
                             saveFile(roots, {{"path", fifo.string()}, {"content", "x"}}),
                             delFile(roots, {{"path", fifo.string()}}), readFile(roots, {{"path", "/dev/zero"}}),
                             readFile(roots, {{"path", "/dev/null"}})};
  });
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready) << "a special file blocked the action";
  for (const auto& answer : outcome.get()) EXPECT_EQ(answer, REFUSED);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// The largest file read for the server; a larger one answers the error reply without being read.
TEST(RegularFilesOnly, ReadsStopAtTheCap) {
  test::TempDir dir;
  const FileRoots roots(dir.path().string());
  const auto big = dir.write("big.txt", "");
  fs::resize_file(big, MAX_TEXT_FILE_BYTES + 1);  // sparse: nothing is written
  EXPECT_EQ(readFile(roots, {{"path", big.string()}}), REFUSED);
  fs::resize_file(big, 1000);
  const auto file = beneath::open_anywhere(big, beneath::Target::file);
  EXPECT_THROW(read_text_file(file.handle, "big.txt", 999), TextFileError);
  EXPECT_EQ(read_text_file(file.handle, "big.txt", 1000).size(), 1000u);
}

}  // namespace
}  // namespace qor::agent
