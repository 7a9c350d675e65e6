// Test-tool commands from the server through the session to tvf-sim and back, and messages the
// session must survive.
#include "base/base64.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "session_fixture.hpp"

#include <png.h>

namespace qor::agent {
namespace {

// The RGB bytes of a PNG; fails the test when it does not decode.
std::string png_pixels(const std::string& png, int& width, int& height) {
  // libpng's simplified reader requires the struct zeroed and its version filled in before the
  // first call. With either step left out, the read is refused.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // On this path width and height keep the caller's values, so a caller that starts them at 0 also
  // fails its size checks.
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "not a PNG: " << image.message;
    return {};
  }
  // The format has to be set before the buffer is sized, because PNG_IMAGE_SIZE multiplies by the
  // bytes per pixel of that format: a 5 by 2 picture in RGB needs 5 * 3 * 2 = 30 bytes.
  image.format = PNG_FORMAT_RGB;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  // A row stride of 0 means packed rows without padding, which is what lets the result be compared
  // byte for byte with sim_screen.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) ADD_FAILURE() << image.message;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return pixels;
}

// The tool's screen as tvf-sim draws it.
std::string sim_screen(int width, int height) {
  // Rows run from the top, three bytes a pixel: the pixel at x = 4, y = 1 is 200, 50, 0x80. The
  // mask wraps larger values, so x = 6 gives 300 & 0xff = 44.
  std::string bytes;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      bytes += {static_cast<char>((x * 50) & 0xff), static_cast<char>((y * 50) & 0xff), '\x80'};
  }
  return bytes;
}

// Replies carry the tool's map as base64 around JSON text, so a result takes two steps to read;
// get throws when the value is not a string.
Json decoded_result(const Json& encoded) {
  return Json::parse(base64::decode_lenient(encoded.get<std::string>()));
}

TEST_F(SessionAgainstServer, ExecuteRepliesWithTheToolsResultAndThePicturesNamedInItsOutput) {
  ServerSide server;
  start_and_wait_for_tool(server);
  // The ident is what pairs a reply with its request, so each message in a test gets its own.
  server.send(Json{{"cmd", "StartSession"}, {"arg", suite.string()}, {"tavDriveMsgIdent", 1}});
  const Json started = server.reply_to(1);
  EXPECT_TRUE(started.contains("msg")) << started.dump();

  // The rule stays in force for both execute commands below, which is why the second one also
  // returns Shot.png.
  rule("screenshots Shot.png");
  // The ident may be text as well as a number, and it must come back unchanged for reply_to to
  // find the reply.
  server.send(Json{{"cmd", "execute"}, {"arg", "put 'hello'"}, {"tavDriveMsgIdent", "run-7"}});
  const Json reply = server.reply_to("run-7");
  // The lookups below rely on both keys, so a reply without them stops the test here.
  ASSERT_TRUE(reply.contains("msg") && reply.contains("images")) << reply.dump();
  EXPECT_FALSE(reply.contains("deferred"));

  const Json result = decoded_result(reply["msg"]);
  const Json& images = reply["images"];
  ASSERT_TRUE(images.contains("Shot.png")) << reply.dump();
  const Json& shot = images["Shot.png"];
  const std::string unique = shot["uniquePath"].get<std::string>();
  // The suite's folder name gains an underscore and 20 digits, then come the run folder and the
  // picture's name with a counter, which starts at 0 for the session's first picture.
  EXPECT_TRUE(Regex(R"(My Suite\.suite_\d{20}/Results/Run \d+/Shot_0\.png)").full_match(unique)) << unique;
  // The picture is sent inline and also stays on disk at fullpath, and both copies must hold the
  // same bytes.
  EXPECT_EQ(base64::decode(shot["contents"].get<std::string>()), test::read_file(shot["fullpath"].get<std::string>()));

  // The tool's struct, with the picture's name rewritten to the unique one (spaces as %20).
  ASSERT_TRUE(result.is_object()) << result.dump();
  EXPECT_EQ(result["Result"]["Status"], "Success");
  EXPECT_TRUE(result["Result"]["RunDate"].is_string());
  // The log file is expected in the same run folder as the picture, so its path is derived from
  // the picture's.
  EXPECT_EQ(result["Result"]["LogFile"],
            (std::filesystem::path(shot["fullpath"].get<std::string>()).parent_path() / "LogFile.txt").string());
  const std::string output = result["Output"].get<std::string>();
  EXPECT_NE(output.find("hello"), std::string::npos) << output;
  EXPECT_NE(output.find(text::replace_all(unique, " ", "%20")), std::string::npos) << output;

  // A second command's pictures go on counting.
  server.send(Json{{"cmd", "execute"}, {"arg", "put 2"}, {"tavDriveMsgIdent", 8}});
  const Json second = server.reply_to(8);
  EXPECT_TRUE(second["images"]["Shot.png"]["uniquePath"].get<std::string>().ends_with("/Shot_1.png")) << second.dump();
}

TEST_F(SessionAgainstServer, GetScreenRepliesWithAPngOfTheToolsPixels) {
  ServerSide server;
  start_and_wait_for_tool(server);
  // Width and height differ so that a mix-up of the two would show in the size checks.
  rule("screen 5 2");
  server.send(Json{{"cmd", "GetScreen"}, {"arg", Json{{"path", suite.string()}}}, {"tavDriveMsgIdent", 4}});
  const Json reply = server.reply_to(4);
  ASSERT_TRUE(reply.contains("sutscreen")) << reply.dump();
  int width = 0, height = 0;
  const std::string pixels = png_pixels(base64::decode(reply["sutscreen"].get<std::string>()), width, height);
  EXPECT_EQ(width, 5);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(pixels, sim_screen(5, 2));

  // No single connected system: no picture, and so no reply.
  rule("hosts A=Connected B=Connected");
  server.send(Json{{"cmd", "GetScreen"}, {"arg", Json{{"path", suite.string()}}}, {"tavDriveMsgIdent", 5}});
  // A missing reply can only be judged once a later message has been answered, so this Update
  // marks the point at which ident 5 has had its turn.
  server.send(Json{{"cmd", "Update"}, {"arg", ""}, {"tavDriveMsgIdent", 6}, {"deferred", Json{{"k", 1}}}});
  const Json after = server.reply_to(6);
  EXPECT_TRUE(server.replies_to(5).empty());
  // A non-empty result is never sent back with "deferred".
  EXPECT_FALSE(after.contains("deferred")) << after.dump();
}

TEST_F(SessionAgainstServer, ScriptRepliesCarryTheEncodedMapOrTheResultText) {
  ServerSide server;
  start_and_wait_for_tool(server);
  server.send(Json{{"cmd", "script"},
                   {"arg", Json{{"script", "put 2\nreturn 3"}, {"path", suite.string()}}},
                   {"tavDriveMsgIdent", 10},
                   {"deferred", "later"}});
  const Json script = server.reply_to(10);
  // A request's deferred value is handed back with the reply, placed ahead of the result.
  EXPECT_EQ(script.begin().key(), "deferred");
  EXPECT_EQ(script["deferred"], "later");
  const Json map = decoded_result(script["result"]);
  // The line breaks on both sides make sure that 2 is a whole line of output and not a digit
  // inside something else.
  EXPECT_NE(map["Output"].get<std::string>().find("\n2\n"), std::string::npos) << map.dump();
  EXPECT_EQ(map["ReturnValue"], "3") << map.dump();

  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before the server asks for it.
  std::ofstream(suite / "check.script") << "put 5\n";
  server.send(Json{{"cmd", "scriptFile"},
                   {"arg", Json{{"path", suite.string()}, {"scriptFile", "check.script"}}},
                   {"tavDriveMsgIdent", 11}});
  const Json file = server.reply_to(11);
  // Without deferred in the request, the result comes first. Here it is plain text, not the
  // encoded map that the script command returns.
  EXPECT_EQ(file.begin().key(), "result");
  EXPECT_TRUE(Regex("Output=5, Result=Status=Success, .*").full_match(file["result"].get<std::string>()))
      << file.dump();
}

TEST_F(SessionAgainstServer, BadMessagesAreLoggedAndTheSessionGoesOn) {
  ServerSide server;
  start_and_wait_for_tool(server);
  // The steps are sent in this order, with the unknown command last, so its reply shows that the
  // session got through all the others. The execute script among them is 4 << 20 = 4194304
  // characters long.
  server.play({
      Json{{"send_text", "this is not JSON"}},
      Json{{"send_text", "[1, 2, 3]"}},
      Json{{"send", Json{{"cmd", 5}, {"arg", "x"}, {"tavDriveMsgIdent", 20}}}},
      Json{{"send", Json{{"cmd", "script"}, {"tavDriveMsgIdent", 21}}}},
      Json{{"send", Json{{"action", "readFile"}, {"tavDriveMsgIdent", 22}}}},
      Json{{"send", Json{{"cmd", "ExecuteWithTimeout"}, {"arg", Json::array()}, {"tavDriveMsgIdent", 23}}}},
      Json{{"send", Json{{"cmd", "execute"}, {"arg", std::string(4 << 20, 'x')}, {"tavDriveMsgIdent", 24}}}},
      Json{{"send", Json{{"something", "else"}, {"tavDriveMsgIdent", 25}}}},
      Json{{"send", Json{{"cmd", "Dance"}, {"arg", ""}}}},
  });
  // The unknown command is answered with an empty result, under ident 0.
  const Json unknown = server.reply_to(0);
  EXPECT_EQ(unknown["msg"], "No data here") << unknown.dump();
  // Ident 24 is left out because that message is valid and does get an answer.
  for (int ident : {20, 21, 22, 23, 25}) EXPECT_TRUE(server.replies_to(ident).empty()) << ident;
  // The huge script went to the tool like any other.
  EXPECT_EQ(server.replies_to(24).size(), 1u);
  EXPECT_TRUE(log.contains("Received from server \"this is not JSON\""));
  EXPECT_TRUE(log.contains("while running on_message handler for message [1, 2, 3]")) << log.text();
  // A single registration proves that none of these messages cost the session its connection.
  EXPECT_EQ(server.registrations(), 1);
}

}  // namespace
}  // namespace qor::agent
