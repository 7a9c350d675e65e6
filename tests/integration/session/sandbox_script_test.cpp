// The stand-in server's session script as long runs use it (the soak): clearing the received
// messages between steps must not take away a reply the script is about to wait for.
#include "session_fixture.hpp"

namespace qor::agent {
namespace {

TEST_F(SessionAgainstServer, ClearingTheReceivedMessagesKeepsTheRepliesNoScriptHasTakenYet) {
  ServerSide server;
  start_and_wait_for_tool(server);
  server.play({Json{{"send", Json{{"cmd", "execute"}, {"arg", "put 1"}, {"tavDriveMsgIdent", "taken"}}}},
               Json{{"wait_reply", "taken"}, {"timeout_ms", 20000}},
               Json{{"send", Json{{"cmd", "execute"}, {"arg", "put 2"}, {"tavDriveMsgIdent", "pending"}}}}});
  server.reply_to("pending");
  ASSERT_TRUE(eventually([&] { return server.status()["script"]["idle"] == true; }));

  // Cleared after the reply came and before the script waits for it.
  server.forget_received();
  std::vector<Json> kept = server.received();
  ASSERT_EQ(kept.size(), 1u) << Json(kept).dump();
  EXPECT_EQ(kept[0]["tavDriveMsgIdent"], "pending") << "the registration and the taken reply are forgotten";

  server.play({Json{{"wait_reply", "pending"}, {"timeout_ms", 20000}}});
  ASSERT_TRUE(eventually([&] { return server.status()["script"]["played"] == 4; }));
  EXPECT_TRUE(server.status()["script"]["error"].is_null()) << server.status().dump();

  // Once taken, the next clearing forgets it too.
  server.forget_received();
  EXPECT_TRUE(server.received().empty()) << Json(server.received()).dump();
}

}  // namespace
}  // namespace qor::agent
