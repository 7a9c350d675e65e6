// Each server command against the stand-in tool, and what the driver makes of its answers.
#include "base/regex.hpp"
#include "base/text.hpp"
#include "driver_fixture.hpp"

namespace qor::agent {
namespace {

// Builds the picture the tests expect for a screen of the given size: rows from top to bottom,
// three bytes a pixel, namely x * 50, y * 50 and a constant 0x80. For 5 by 2 that is 30 bytes, the
// last pixel (x 4, y 1) being C8 32 80. The mask keeps the low byte, so x = 6 would give 300 &
// 0xff = 44.
std::string screen_bytes(int width, int height) {
  std::string bytes;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      bytes += {static_cast<char>((x * 50) & 0xff), static_cast<char>((y * 50) & 0xff), '\x80'};
  }
  return bytes;
}

// The whole text has to match, so a pattern must account for the closing ", " or end in ".*". The
// type is tested first, which makes a struct or array result a plain mismatch instead of a call to
// as_string() on the wrong type.
bool matches(const std::string& pattern, const Value& value) {
  return value.is_string() && Regex(pattern).full_match(value.as_string());
}

TEST_F(DriverAgainstSim, ScriptCommandsGiveTheResultTextAndTheAnswer) {
  start();
  const auto executed = driver->send("execute", Value("put 'hello'"));
  EXPECT_TRUE(matches(R"(Output=hello, Result=Status=Success, Errors=0\.0, Successes=1\.0, Duration=0\.25, )"
                      R"(RunDate=\d{8}T\d\d:\d\d:\d\d, )",
                      executed.result))
      << xmlrpc::to_text(executed.result);
  // The map keeps the echoed command and the status line around the output, while the result text
  // above reduces the same answer to "Output=hello".
  EXPECT_EQ(executed.result_map.at("Output"), Value(">>> put 'hello'\nhello\n<<< Result: Success"));
  // In the map the date is still a typed value; the digits-and-T form matched above belongs to the
  // text alone.
  EXPECT_TRUE(executed.result_map.at("Result").as_struct().at("RunDate").is_datetime());

  // This script has both an output and a return value, so that "Output=2" and "ReturnValue=3" can
  // be told apart. The execute before it sent no suite path, and the first script run in the suite
  // is still "Run 1".
  const auto script = driver->send("script", Struct{{"script", "put 2\nreturn 3"}, {"path", suite.string()}});
  const auto log_file = (suite / "Results" / "Run 1" / "LogFile.txt").string();
  // The dots of the path are escaped so that they match only themselves in the pattern.
  EXPECT_TRUE(matches(R"(Output=2, Result=Status=Success, .*, LogFile=)" + text::replace_all(log_file, ".", "\\.") +
                          R"(, ReturnValue=3, )",
                      script.result))
      << xmlrpc::to_text(script.result);
  EXPECT_EQ(script.result_map.at("Result").as_struct().at("LogFile"), Value(log_file));
  EXPECT_TRUE(std::filesystem::exists(log_file));

  // Screenshots of a run are written beside its log file and named in the output, as a real run does.
  rule("screenshots Shot.png");
  const auto shot = driver->send("script", Struct{{"script", "put 3"}, {"path", suite.string()}});
  // The log file's place is read from the answer, since this second script run need not write to
  // the folder of the first.
  const auto shot_log = std::filesystem::path(shot.result_map.at("Result").as_struct().at("LogFile").as_string());
  // With multiline, ^ and $ hold at each line of the output, so a search finds the one screenshot
  // entry among the other lines.
  EXPECT_TRUE(Regex(R"(^\d\d/\d\d/\d{4}, \d\d:\d\d:\d\d Log  Shot\.png$)", {.multiline = true})
                  .search(shot.result_map.at("Output").as_string()))
      << xmlrpc::to_text(shot.result_map.at("Output"));
  EXPECT_TRUE(std::filesystem::exists(shot_log.parent_path() / "Shot.png"));
  // Rules stay in the control file until it is emptied, so the screenshot rule would otherwise
  // still be there for the commands below.
  clear_rules();

  // The command text goes out as binary here instead of as a string, and "Output=4" shows that it
  // is run all the same.
  const auto timed = driver->send("ExecuteWithTimeout", Binary{"put 4"});
  EXPECT_TRUE(matches("Output=4, Result=Status=Success, .*", timed.result)) << xmlrpc::to_text(timed.result);

  const auto updated = driver->send("Update", Value(""));
  // Neither a duration nor a run date appears in this result, so it can be compared exactly
  // instead of by pattern.
  EXPECT_EQ(updated.result, Value("Output=Update done, Result=Status=Success, Errors=0.0, Successes=1.0, "));
  EXPECT_EQ(updated.result_map.at("Output"), Value("Update done"));
  EXPECT_TRUE(log.contains("Executing on TVF: Update()"));
}

// The tool answers these commands with a plain string. It becomes the result as it stands, and the
// result map stays empty because there are no members to put in it.
TEST_F(DriverAgainstSim, SessionCommandsHandBackTheToolsValue) {
  start();
  // A path as a Windows server writes it: backslashes become separators.
  const auto started = driver->send("StartSession", Value(text::replace_all(suite.string(), "/", "\\")));
  EXPECT_EQ(started.result, Value("Session started"));
  EXPECT_TRUE(started.result_map.empty());
  // Polled, because the answer can be back before this line has reached the log.
  ASSERT_TRUE(eventually([&] { return log.contains("Session started in " + suite.string()); }));

  const auto ended = driver->send("EndSession", Value(1));
  EXPECT_EQ(ended.result, Value("Session ended"));
  EXPECT_TRUE(ended.result_map.empty());

  // A command the driver does not know gives an empty result and an empty map, without a failure
  // text.
  const auto unknown = driver->send("Dance", Value(""));
  EXPECT_EQ(unknown.result, Value(""));
  EXPECT_TRUE(unknown.result_map.empty());
}

TEST_F(DriverAgainstSim, CaptureImageNamesTheCapturedPicture) {
  start();
  // The arguments come as a JSON object here and as a Struct further down; the additional "server"
  // member does not disturb the command.
  const auto generated = driver->send("CaptureImage", json::Json{{"path", suite.string()}, {"server", "extra"}});
  ASSERT_TRUE(failure_of(generated).empty()) << failure_of(generated);
  const auto& output = generated.result_map.at("Output").as_string();
  // The generated name is a random (version 4) UUID: the third group starts with 4, the fourth
  // with 8, 9, a or b. The group takes in the name with ".png" but not the sentence's full stop,
  // and \z allows nothing after that, not even a newline.
  const auto found =
      Regex(R"(Image captured ([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.png)\.\z)")
          .match(output);
  ASSERT_TRUE(found) << output;
  const auto picture = suite / "Results" / found->group(1);
  // The path handed back is the full one under "Results", whereas the output names just the file.
  // Width and height are those of the picture the tool makes when no screen rule is set.
  EXPECT_EQ(generated.result, Value(Struct{{"ImagePath", picture.string()}, {"Width", 4}, {"Height", 3}}));
  EXPECT_EQ(generated.result_map.at("Result"), generated.result);
  EXPECT_TRUE(std::filesystem::exists(picture));

  // A name given by the caller is used as it is, in place of a generated one.
  const auto named = driver->send("CaptureImage", Struct{{"path", suite.string()}, {"imageName", "mine.png"}});
  EXPECT_EQ(named.result_map.at("Output"), Value("Image captured mine.png."));
  EXPECT_TRUE(std::filesystem::exists(suite / "Results" / "mine.png"));
}

TEST_F(DriverAgainstSim, GetScreenGivesTheRawPictureOfTheConnectedSystem) {
  start();
  // Width and height differ so that a mix-up of the two would show, both in the numbers and in the
  // order of the 30 data bytes.
  rule("screen 5 2");
  const auto got = driver->send("GetScreen", Struct{{"path", suite.string()}});
  EXPECT_EQ(got.result_map,
            (Struct{{"Output", "SUT SUT1 screen captured."},
                    {"Result",
                     Struct{{"sutName", "SUT1"}, {"data", Binary{screen_bytes(5, 2)}}, {"width", 5}, {"height", 2}}}}));
  EXPECT_TRUE(got.result.is_array());
  EXPECT_TRUE(log.contains("Hosts=SUT1"));
}

// No host at all, two connected hosts, and hosts of which none is connected: in each case the
// driver gives an empty result and no failure text, and the tool is not asked for a picture.
TEST_F(DriverAgainstSim, PicturesNeedExactlyOneConnectedSystem) {
  start();
  // A running total, since the log is not emptied between rounds: it grows by 2 with each command,
  // from 2 after the first to 12 after the sixth.
  std::size_t end_sessions = 0;
  for (const char* hosts : {"hosts", "hosts A=Connected B=Connected", "hosts A=Available B=Busy"}) {
    clear_rules();
    rule(hosts);
    for (const char* cmd : {"CaptureImage", "GetScreen"}) {
      const auto got = driver->send(cmd, Struct{{"path", suite.string()}});
      EXPECT_EQ(got.result, Value("")) << cmd << " with " << hosts;
      EXPECT_TRUE(got.result_map.empty()) << cmd << " with " << hosts;
      end_sessions += 2;  // the forced close before, and the end of the session opened for the command
      // The comparison is for equality, so one session end too many fails a later round at the
      // latest, and a missing one fails this round after the time limit.
      EXPECT_TRUE(eventually([&] { return count("Drive command EndSession") == end_sessions; }))
          << cmd << " with " << hosts;
    }
  }
  // Checked after the last wait, when the log has caught up, and thus for all six commands
  // together.
  EXPECT_EQ(count("Drive command connect"), 0u);
  EXPECT_EQ(count("Drive command CaptureImage"), 0u);
  EXPECT_EQ(count("Drive command GetScreen"), 0u);
}

}  // namespace
}  // namespace qor::agent
