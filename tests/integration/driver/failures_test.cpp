// A tool that answers faults, hangs, or answers nonsense: send() gives the failure result and
// never throws.
#include "driver_fixture.hpp"

namespace qor::agent {
namespace {

// The failure text when the connection breaks before a whole answer has arrived, be it cut short,
// dropped, reset or ended by a crash.
const std::string ABORTED = "XMLRPC communication with Tavelorn Functional timed out";

TEST_F(DriverAgainstSim, FaultIsShownWithoutAngleBrackets) {
  start();
  rule("execute fault 7 <b>Script</b> failed <here>");
  const auto got = driver->send("execute", Value("put 1"));
  // Just the characters < and > are taken out and the rest of each tag stays: "<b>Script</b>"
  // becomes "bScript/b".
  const std::string error = "Fault 7: 'bScript/b failed here'";
  EXPECT_EQ(got.result, Value("Status=Failure, Errors=1.0, Successes=0.0, faultString=" + error));
  EXPECT_EQ(got.result_map.at("Output"), Value(error));
  // The log, unlike the result, shows the answer as it was received, so the brackets are still
  // there in their escaped XML form.
  EXPECT_TRUE(log.contains("XMLRPC Fault error:\n<?xml version='1.0'?>\n<methodResponse>\n<fault>"));
  EXPECT_TRUE(log.contains("<string>&lt;b&gt;Script&lt;/b&gt; failed &lt;here&gt;</string>"));
}

TEST_F(DriverAgainstSim, HangingCallIsCutOffByTheSocketTimeout) {
  auto timeouts = test_timeouts();
  // Short enough to keep the test quick, and the source of the "2000 ms" in the expected message.
  timeouts.xmlrpc_timeout = 2s;
  start({}, timeouts);
  rule("execute hang");
  const auto got = driver->send("execute", Value("put 1"));
  EXPECT_NE(failure_of(got).find("no data from http://127.0.0.1:" + std::to_string(port) + "/ for 2000 ms"),
            std::string::npos)
      << failure_of(got);
  EXPECT_TRUE(log.contains("Unknown error occured sending xmlrpc:\n"));

  // A slow answer within the time-out is awaited, and the tool is still served afterwards.
  clear_rules();
  // Half a second is well under the two seconds set above.
  rule("execute delay 0.5");
  EXPECT_EQ(driver->send("execute", Value("put 5")).result_map.at("Output"),
            Value(">>> put 5\n5\n<<< Result: Success"));
}

TEST_F(DriverAgainstSim, BadAnswersGiveTheFailureResult) {
  auto timeouts = test_timeouts();
  // 1 << 20 is 1048576, the number in the message for the oversized answer: 3000000 bytes are
  // refused, 500000 pass.
  timeouts.max_answer_bytes = 1 << 20;
  start({}, timeouts);
  struct Case {
    const char* rule;
    std::string error;  // a part of the failure text
  };
  // The first three and the last are answers that arrive but cannot be used, and each has its own
  // text. For the cut, dropped and reset connections the driver gives one common text.
  const Case cases[] = {
      {"execute malformed", "malformed XML"},
      {"execute nonstruct", "the tool answered a string instead of a struct"},
      {"execute huge 3000000", "exceeds 1048576 bytes"},
      {"execute cut", ABORTED},
      {"execute drop", ABORTED},
      {"execute reset", ABORTED},
      {"execute http 500", "HTTP status 500"},
  };
  for (const auto& c : cases) {
    // One driver and one tool serve all the cases, so each also shows that the bad answer before
    // it did not spoil the next call.
    clear_rules();
    rule(c.rule);
    const auto got = driver->send("execute", Value("put 1"));
    EXPECT_NE(failure_of(got).find(c.error), std::string::npos) << c.rule << ": " << failure_of(got);
  }
  clear_rules();
  rule("execute huge 500000");  // large, but within the limit
  // The exact length shows that a large answer is handed over whole, not shortened to fit.
  EXPECT_EQ(driver->send("execute", Value("put 1")).result_map.at("Output").length(), 500000u);
}

TEST_F(DriverAgainstSim, AnswersWithoutTheExpectedMembers) {
  start();
  rule("execute bare");
  // "execute" shows whatever struct comes back...
  EXPECT_EQ(driver->send("execute", Value("put 1")).result, Value("Unexpected=1, "));
  // ...but the host list needs its "ReturnValue".
  const auto capture = driver->send("CaptureImage", Struct{{"path", suite.string()}});
  // The rule for "execute" is still in force and spoils the host list, which the driver asks for
  // before it takes a picture. The failure is therefore about the list, not about the capture.
  EXPECT_EQ(failure_of(capture), "the host list has no ReturnValue list");

  clear_rules();
  // The host list is in order again, so the driver gets as far as GetScreen, and this time it is
  // the picture's answer that lacks its members.
  rule("GetScreen bare");
  const auto screen = driver->send("GetScreen", Struct{{"path", suite.string()}});
  EXPECT_EQ(screen.result, Value(Array{Struct{{"Unexpected", 1}}}));
  // This is not a failure result: the map has the usual shape with empty data and a size of zero,
  // while the result above carries the tool's odd answer unchanged.
  EXPECT_EQ(screen.result_map,
            (Struct{{"Output", "Error capturing image"},
                    {"Result", Struct{{"sutName", "SUT1"}, {"data", ""}, {"width", 0}, {"height", 0}}}}));
  EXPECT_TRUE(log.contains("Error receiving data: [{'Unexpected': 1}], missing member 'data'"));
}

TEST_F(DriverAgainstSim, ToolCrashingWhileAnswering) {
  start();
  rule("execute crash");
  const auto got = driver->send("execute", Value("put 1"));
  EXPECT_EQ(failure_of(got), ABORTED);
  EXPECT_TRUE(log.contains("XMLRPC Connection timed out:\n"));
  // A negative status is the number of the signal that ended the process, here 9, SIGKILL. The
  // wait makes sure that the tool is gone before the next call, which then fails to connect
  // instead of losing its connection midway.
  ASSERT_TRUE(eventually([&] { return log.contains("TVF exited with status code -9"); }));
  EXPECT_EQ(failure_of(driver->send("execute", Value("put 1"))),
            "Failed to establish XMLRPC communication with Tavelorn Functional");
  // There is no tool left to ask, so closing the driver sends no request to quit.
  driver->close();
  EXPECT_FALSE(log.contains("Quitting Tavelorn Functional"));
}

TEST_F(DriverAgainstSim, ForcedSessionCloseIgnoresFailures) {
  start();
  rule("EndSession fault 3 <NoSession>");
  const auto got = driver->send("script", Struct{{"script", "put 1"}, {"path", suite.string()}});
  EXPECT_TRUE(failure_of(got).empty()) << failure_of(got);
  // Once for the forced close before the script's session and once for the end of that session.
  // Both faults are logged, and the script's own result stays a success.
  EXPECT_EQ(count("Failed to close session for " + suite.string()), 2u);
  // The "EndSession" command itself reports the fault.
  EXPECT_EQ(failure_of(driver->send("EndSession", Value(""))), "Fault 3: 'NoSession'");
}

}  // namespace
}  // namespace qor::agent
