// File and asset actions from the server, answered from this machine's disk through the session.
#include "agent/utilities.hpp"
#include "session_fixture.hpp"

#include <set>

namespace qor::agent {
namespace {

// Widens the suite root from one suite to a folder holding several, with one file beside it that
// the server must not reach.
class FileActionsAgainstServer : public SessionAgainstServer {
 protected:
  // Set in the constructor because that runs before SetUp and start, so the session is given this
  // folder as its suite root.
  FileActionsAgainstServer() { suite = dir / "suites"; }

  void SetUp() override {
    SessionAgainstServer::SetUp();
    // The Windows line endings are deliberate: the listing is expected to return this text with
    // plain newlines.
    dir.write("suites/A.suite/Scripts/main.script", "put 1\r\nput 2\r\n");
    // This file and the one in .vam have the script extension too, but must stay out of the
    // listing because a name in their path begins with a dot.
    dir.write("suites/A.suite/Scripts/.hidden.script", "secret");
    dir.write("suites/A.suite/.vam/index.script", "no");
    dir.write("suites/A.suite/data/one.csv", "a,b\n1,2\n");
    // B and C hold a file of the same name with different contents, so the text returned tells
    // which folder was searched first.
    dir.write("suites/B.suite/c.txt", "from b");
    dir.write("suites/C.suite/c.txt", "from c");
    // An empty folder has to be created by itself, since the other folders only come into being
    // with the files written into them.
    std::filesystem::create_directories(dir / "suites/empty");
    dir.write("outside.txt", "not the server's");
  }

  // An empty argument gives the temporary folder itself, the parent of the suite root, which the
  // refused download uses as its target.
  std::string at(const std::string& relative) const { return (dir / relative).string(); }
};

TEST_F(FileActionsAgainstServer, EveryActionRepliesWithItsValueOrNotAtAll) {
  ServerSide server;
  // File actions are answered by the agent itself, so the test waits for the registration only and
  // not for the tool.
  start(server);
  ASSERT_TRUE(eventually([&] { return server.registrations() >= 1; })) << log.text();

  // Neither new nor deep exists yet, so saveFile has to create both folders on the way.
  const std::string saved = at("suites/new/deep/saved.txt");
  // The order of the steps matters: the file is saved before it is read, listed and deleted, the
  // second delete needs the first, and each progress query reports on what the download steps
  // before it did.
  server.play({
      Json{{"send", Json{{"action", "listWendprose"}, {"path", at("suites/A.suite")}, {"tavDriveMsgIdent", 1}}}},
      Json{{"send",
            Json{{"action", "listCsv"}, {"path", Json::array({at("suites/A.suite/data")})}, {"tavDriveMsgIdent", 2}}}},
      Json{{"send", Json{{"action", "listCsv"}, {"path", Json::array({at("suites/empty")})}, {"tavDriveMsgIdent", 3}}}},
      Json{{"send", Json{{"action", "listCsv"},
                         {"path", Json::array({at("suites/empty")})},
                         {"tavDriveMsgIdent", 4},
                         {"deferred", true}}}},
      Json{{"send", Json{{"action", "fetchFile"},
                         {"path", at("suites/B.suite") + "|" + at("suites/C.suite/c.t?t")},
                         {"tavDriveMsgIdent", 5}}}},
      Json{{"send", Json{{"action", "fetchFile"}, {"path", at("suites/empty/none.txt")}, {"tavDriveMsgIdent", 6}}}},
      Json{{"send", Json{{"action", "saveFile"},
                         {"arg", Json{{"path", saved}, {"content", "caf\xC3\xA9\nline"}}},
                         {"tavDriveMsgIdent", 7}}}},
      Json{{"send", Json{{"action", "readFile"}, {"arg", Json{{"path", saved}}}, {"tavDriveMsgIdent", 8}}}},
      Json{{"send",
            Json{{"action", "readFile"}, {"arg", Json{{"path", at("suites/missing.txt")}}}, {"tavDriveMsgIdent", 9}}}},
      Json{
          {"send", Json{{"action", "listFiles"}, {"arg", Json{{"path", at("suites/new")}}}, {"tavDriveMsgIdent", 10}}}},
      Json{{"send", Json{{"action", "delFile"}, {"arg", Json{{"path", saved}}}, {"tavDriveMsgIdent", 11}}}},
      Json{{"send", Json{{"action", "delFile"}, {"arg", Json{{"path", saved}}}, {"tavDriveMsgIdent", 12}}}},
      Json{{"send", Json{{"action", "teleport"}, {"tavDriveMsgIdent", 13}}}},
      Json{{"send", Json{{"action", "teleport"}, {"tavDriveMsgIdent", 14}, {"deferred", 0}}}},
      Json{{"send", Json{{"action", "download_asset_progress"}, {"tavDriveMsgIdent", 15}}}},
      Json{{"send", Json{{"action", "download_asset"},
                         {"arg", Json{{"path", at("dl")}, {"version_id", "v1"}}},
                         {"tavDriveMsgIdent", 16}}}},
      Json{{"send", Json{{"action", "cancel_download_asset"}, {"tavDriveMsgIdent", 17}}}},
      Json{{"send",
            Json{{"action", "listFiles"}, {"arg", Json{{"path", at("suites/absent")}}}, {"tavDriveMsgIdent", 18}}}},
      // Outside the suite root folder: refused, and nothing there changes.
      Json{
          {"send", Json{{"action", "readFile"}, {"arg", Json{{"path", at("outside.txt")}}}, {"tavDriveMsgIdent", 19}}}},
      Json{{"send", Json{{"action", "saveFile"},
                         {"arg", Json{{"path", at("suites/../evil.txt")}, {"content", "x"}}},
                         {"tavDriveMsgIdent", 20}}}},
      Json{{"send", Json{{"action", "delFile"}, {"arg", Json{{"path", at("outside.txt")}}}, {"tavDriveMsgIdent", 21}}}},
      Json{{"send", Json{{"action", "download_asset"},
                         {"arg", Json{{"path", at("")}, {"version_id", "v1"}}},
                         {"tavDriveMsgIdent", 22}}}},
      Json{{"send", Json{{"action", "download_asset_progress"}, {"tavDriveMsgIdent", 23}}}},
  });
  const Json last = server.reply_to(18);
  // A folder that does not exist is an error with a reply, unlike an empty CSV listing, which is
  // met with silence.
  EXPECT_EQ(last["msg"], (Json{{"result", "error"}}));

  const Json scripts = server.reply_to(1)["msg"];
  ASSERT_EQ(scripts.size(), 1u) << scripts.dump();
  EXPECT_EQ(scripts[0]["scriptFile"], "Scripts/main.script");
  EXPECT_EQ(scripts[0]["contents"], "put 1\nput 2\n");
  // The hash covers the text as sent, after the line endings were changed, so a comparison with
  // the file's raw bytes would not match.
  EXPECT_EQ(scripts[0]["hash"], Utilities::calculateCRC("put 1\nput 2\n"));

  const Json csv = server.reply_to(2)["msg"];
  ASSERT_EQ(csv.size(), 1u);
  // The name is relative to the folder that was asked for, not to the suite.
  EXPECT_EQ(csv[0]["csvFile"], "one.csv");
  // An empty result is not sent at all when the request carries no deferred value.
  EXPECT_TRUE(server.replies_to(3).empty());
  // With deferred in the request even an empty result is answered. That reply also carries the
  // session's identity fields, which are removed here so the rest can be compared as a whole.
  Json deferred = server.reply_to(4);
  for (const char* key : {"host", "port", "executionMode", "suiteRootFolder", "protocol", "agentName"})
    deferred.erase(key);
  EXPECT_EQ(deferred, (Json{{"deferred", true}, {"tavDriveMsgIdent", 4}, {"results", Json::array()}}));

  // The path is a list split at the bar, and the file pattern of its last entry is also tried in
  // B.suite, where the question mark matches the x of c.txt.
  EXPECT_EQ(server.reply_to(5)["msg"], "from b");  // the first folder with a match
  EXPECT_TRUE(server.replies_to(6).empty());

  EXPECT_EQ(server.reply_to(7)["msg"], (Json{{"result", "success"}}));
  // The two bytes of the accented letter in UTF-8 and the line break must survive saving and
  // reading unchanged.
  EXPECT_EQ(server.reply_to(8)["msg"], (Json{{"result", "success"}, {"contents", "caf\xC3\xA9\nline"}}));
  EXPECT_EQ(server.reply_to(9)["msg"], (Json{{"result", "error"}}));

  std::set<std::pair<std::string, std::string>> listed;
  // The listing is held in a variable because looping over a part of the temporary reply would
  // leave the loop with a dangling reference.
  const Json listing = server.reply_to(10)["msg"];
  for (const auto& entry : listing)
    listed.emplace(entry["relpath"].get<std::string>(), entry["type"].get<std::string>());
  // A set makes the check independent of the listing's order. Folders are listed next to files,
  // with paths relative to the requested folder.
  EXPECT_EQ(listed, (std::set<std::pair<std::string, std::string>>{{"deep", "dir"}, {"deep/saved.txt", "file"}}));

  EXPECT_EQ(server.reply_to(11)["msg"], (Json{{"result", "success"}}));
  // The first delete has removed the file, so repeating it is reported as an error.
  EXPECT_EQ(server.reply_to(12)["msg"], (Json{{"result", "error"}}));
  EXPECT_TRUE(server.replies_to(13).empty());
  // The presence of deferred decides, not its value: 0 still earns a reply with an empty result,
  // while the same unknown action without it stays unanswered.
  EXPECT_EQ(server.reply_to(14)["results"], Json::array());

  // Asking for progress before any download has begun still gives a full record, with nulls for
  // the message and the version.
  EXPECT_EQ(server.reply_to(15)["msg"], (Json{{"status", 0}, {"error_message", nullptr}, {"version", nullptr}}));
  EXPECT_EQ(server.reply_to(16)["msg"], (Json{{"status", 1}, {"error_message", nullptr}, {"version", nullptr}}));
  EXPECT_EQ(server.reply_to(17)["msg"], (Json{{"status", 4}, {"error_message", nullptr}, {"version", nullptr}}));

  // Ident 20 names a path that begins with the suite root as text but leaves it through "..", so
  // it is refused like the two plain outside paths.
  for (int ident : {19, 20, 21}) EXPECT_EQ(server.reply_to(ident)["msg"], (Json{{"result", "error"}})) << ident;
  EXPECT_EQ(test::read_file(dir / "outside.txt"), "not the server's");
  EXPECT_FALSE(std::filesystem::exists(dir / "evil.txt"));
  // The refused download is first answered with status 1, like the accepted one of ident 16; the
  // refusal only shows in the progress query that follows.
  EXPECT_EQ(server.reply_to(22)["msg"]["status"], 1);
  EXPECT_EQ(
      server.reply_to(23)["msg"],
      (Json{{"status", 3},
            {"error_message", "The folder " + at("") + " lies outside the suite root folder and the allowed roots"},
            {"version", nullptr}}));
  // A refusal is also logged with the action, the path and the root, since the reply for a file
  // action says no more than error.
  EXPECT_TRUE(log.contains("Refused readFile of " + at("outside.txt") + ": it lies outside the suite root folder " +
                           at("suites")));
}

}  // namespace
}  // namespace qor::agent
