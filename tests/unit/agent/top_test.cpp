// The session's dispatcher and life cycle over a connection stand-in. The driver talks to a
// port where no tool listens, so every tool command comes back as the driver's failure result.
#include "agent/top.hpp"

#include "base/base64.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qor::agent {
namespace top_test {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

// Records what the session sends; run() lasts until close().
class RecordingConnection : public ServerConnection {
 public:
  // Blocks like a real connection until close() is called. If close() came first, the condition
  // already holds and the call returns without waiting.
  void run() override {
    std::unique_lock lock(mutex_);
    closed_.wait(lock, [this] { return closing_; });
  }
  void send(const Json& message) override {
    std::lock_guard lock(mutex_);
    sent.push_back(message);
  }
  void close() override {
    // The flag changes under the mutex that run() waits with. Without it, run() could find the
    // flag unset, miss the notification and then sleep for good.
    std::lock_guard lock(mutex_);
    closing_ = true;
    closed_.notify_all();
  }
  std::vector<Json> sent;

 private:
  std::mutex mutex_;
  std::condition_variable closed_;
  bool closing_ = false;
};

// Records what the session asks of the download side without transferring anything. Arguments are
// joined with "|", so a test can compare a whole call as one string, such as "/x|v1".
class CountingController : public DownloadController {
 public:
  void start() override { ++starts; }
  void stop() override { ++stops; }
  void download_asset(const std::string& folder, const std::string& version_id) override {
    asked.push_back(folder + "|" + version_id);
  }
  void refuse_download(const std::string& folder, const std::string& version_id, const std::string& reason) override {
    refused.push_back(folder + "|" + version_id + "|" + reason);
  }
  void cancel_download() override { ++cancels; }
  // Returns the same finished status on each call, so a progress reply can be compared with it
  // directly.
  Json get_result() override { return download_status_object(DownloadStatus::COMPLETED, std::nullopt, Json{{"v", 1}}); }
  // The session's thread counts while the test reads.
  std::atomic<int> starts = 0, stops = 0, cancels = 0;
  std::vector<std::string> asked;
  std::vector<std::string> refused;
};

class TopDispatch : public ::testing::Test {
 protected:
  TopDispatch() {
    settings.server = "qor.example:8443";
    settings.port = test::free_port();  // nothing listens there
    // Registration goes through its steps without launching a process, and the command prepared
    // for the tool can still be examined.
    settings.starttvf = false;
    settings.env_name = "Lab 7";
    settings.suiteRootFolder = suites.path().string();
    settings.tvfgui = true;
    TopOptions options;
    // Short limits keep a failed tool command or the closing of the driver from holding up the
    // tests.
    options.drive_timeouts = {.xmlrpc_timeout = 5s, .quit_wait = 1s, .max_answer_bytes = 1 << 20};
    options.connection_factory = [this](const Json&, auto, auto, auto) {
      connections.push_back(std::make_shared<RecordingConnection>());
      return connections.back();
    };
    // Top comes last because it is given the settings, the controller and the options filled in
    // above. The lambda counts how often the session reports its end.
    top = std::make_unique<Top>(
        settings, controller, nullptr, [this] { ++stops; }, options);
  }

  // The replies to one message; a failed handling (which the connection logs) sends none.
  std::vector<Json> handle(const Json& message) {
    // The connection gathers messages over the whole test, so the earlier count is remembered and
    // the later ones alone are returned. If two were there before and one is added, the result
    // holds one.
    const std::size_t before = connections.back()->sent.size();
    try {
      top->wsMessageReceived(message.dump());
    } catch (const std::exception&) {
    }
    const auto& sent = connections.back()->sent;
    return {sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()};
  }

  // The names come in the order in which the reply holds them, and the cases below compare that
  // order too: a deferred reply starts with "deferred", which is not alphabetical.
  static std::vector<std::string> keys(const Json& reply) {
    std::vector<std::string> names;
    for (const auto& item : reply.items()) names.push_back(item.key());
    return names;
  }

  test::LogCapture log;
  test::TempDir suites;
  config::AgentSettings settings;
  std::shared_ptr<CountingController> controller = std::make_shared<CountingController>();
  std::vector<std::shared_ptr<RecordingConnection>> connections;
  std::unique_ptr<Top> top;
  int stops = 0;
};

TEST_F(TopDispatch, TheIdentityRecordAndTheConstructionLogLine) {
  EXPECT_EQ(top->tVFIdent, (Json{{"host", "qor.example:8443"},
                                 {"port", settings.port},
                                 {"executionMode", "DESIGN"},
                                 {"suiteRootFolder", suites.path().string()},
                                 {"protocol", "wss://"},
                                 {"agentName", "Lab 7"}}));
  EXPECT_TRUE(log.contains("Connecting Lab 7 to server wss://qor.example:8443 with tavDrive running on port " +
                           std::to_string(settings.port)));
  EXPECT_EQ(connections.size(), 1u);
}

// One incoming message and the member names expected in its reply. An empty list means silence,
// whether the message was ignored or its handling threw, since handle() swallows the exception.
struct ShapeCase {
  const char* name;
  Json message;
  std::vector<std::string> keys;  // of the one reply; empty: no reply
};

// TopDispatch is already a test fixture, so the parameter comes in through the interface class
// instead of TestWithParam, which would bring in a second Test base.
class TopReplyShapes : public TopDispatch, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(TopReplyShapes, FollowTheCommandAndDeferred) {
  const auto& c = GetParam();
  const auto replies = handle(c.message);
  if (c.keys.empty()) {
    EXPECT_TRUE(replies.empty()) << Json(replies).dump();
    return;
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(keys(replies[0]), c.keys) << replies[0].dump();
  // The reply carries back the sender's identifier with its type unchanged, be it 3 or "x", and 0
  // when the message had none.
  EXPECT_EQ(replies[0]["tavDriveMsgIdent"], c.message.value("tavDriveMsgIdent", Json(0)));
  // The value is compared only when the reply has it, because an execute with a non-empty result
  // leaves it out. Whether it should be there at all is settled by the comparison of names above.
  if (c.message.contains("deferred") && replies[0].contains("deferred")) {
    EXPECT_EQ(replies[0]["deferred"], c.message["deferred"]);
  }
}

// The tool is unreachable, yet script and CaptureImage answer with "result", and execute with
// "msg" and "images", because a failed call still gives a result. A "deferred" of null counts as
// present, so presence and not the value decides the form of the reply. An unknown action is
// answered just when it is deferred.
INSTANTIATE_TEST_SUITE_P(
    , TopReplyShapes,
    ::testing::Values(
        ShapeCase{"script",
                  Json{{"cmd", "script"}, {"arg", Json{{"script", "put 1"}}}, {"tavDriveMsgIdent", 3}},
                  {"result", "tavDriveMsgIdent"}},
        ShapeCase{
            "script_deferred",
            Json{{"cmd", "script"}, {"arg", Json{{"script", "put 1"}}}, {"tavDriveMsgIdent", "x"}, {"deferred", 5}},
            {"deferred", "tavDriveMsgIdent", "result"}},
        ShapeCase{"execute_failure_is_a_result",
                  Json{{"cmd", "execute"}, {"arg", "put 1"}, {"tavDriveMsgIdent", 4}},
                  {"msg", "tavDriveMsgIdent", "images"}},
        ShapeCase{"non_empty_result_drops_deferred",
                  Json{{"cmd", "execute"}, {"arg", "put 1"}, {"deferred", Json{{"a", 1}}}},
                  {"msg", "tavDriveMsgIdent", "images"}},
        ShapeCase{"unknown_command", Json{{"cmd", "Dance"}, {"arg", 1}}, {"msg", "tavDriveMsgIdent"}},
        ShapeCase{"unknown_command_deferred",
                  Json{{"cmd", "Dance"}, {"arg", 1}, {"deferred", nullptr}},
                  {"deferred", "tavDriveMsgIdent", "msg"}},
        ShapeCase{"script_file_without_path_is_general",
                  Json{{"cmd", "scriptFile"}, {"arg", Json{{"scriptFile", "a.script"}}}},
                  {"msg", "tavDriveMsgIdent"}},
        ShapeCase{
            "capture", Json{{"cmd", "CaptureImage"}, {"arg", Json{{"path", "/s"}}}}, {"result", "tavDriveMsgIdent"}},
        ShapeCase{"screen_without_picture", Json{{"cmd", "GetScreen"}, {"arg", Json{{"path", "/s"}}}}, {}},
        ShapeCase{"command_without_arg", Json{{"cmd", "execute"}}, {}},
        ShapeCase{"unknown_action", Json{{"action", "fly"}}, {}},
        ShapeCase{"unknown_action_deferred",
                  Json{{"action", "fly"}, {"deferred", 1}},
                  {"deferred", "tavDriveMsgIdent", "results"}},
        ShapeCase{"nothing_to_do", Json{{"hello", 1}}, {}}),
    [](const ::testing::TestParamInfo<ShapeCase>& shape) { return std::string(shape.param.name); });

// Text that is not JSON is dropped quietly, while JSON of an unusable form makes the handler
// throw. Neither may send a reply or spoil the session, which the ordinary message at the end
// confirms.
TEST_F(TopDispatch, UnusableMessagesFailTheirHandlingOnly) {
  EXPECT_NO_THROW(top->wsMessageReceived("not JSON"));  // logged and dropped
  EXPECT_TRUE(log.contains("Received from server \"not JSON\""));
  for (const char* message : {R"([1])", R"({"cmd": "script"})", R"({"cmd": 7, "arg": 1})", R"({"action": "readFile"})",
                              R"({"action": 3})", R"({"cmd": "ExecuteWithTimeout", "arg": 1})"})
    EXPECT_THROW(top->wsMessageReceived(message), std::exception) << message;
  EXPECT_TRUE(connections.back()->sent.empty());
  EXPECT_EQ(handle(Json{{"cmd", "Dance"}, {"arg", 1}}).size(), 1u);  // the session goes on
}

// Nested deeper than any reader allows, a message is unreadable: logged and dropped like text
// that is not JSON, never walked (once a stack overflow of the agent).
TEST_F(TopDispatch, DeeplyNestedMessagesAreDroppedAsUnreadable) {
  // This is 32000 arrays inside one another. The loop tries them as the whole message, under
  // "error" and under "arg", so that neither the command path nor the error path gets to see them.
  const std::string deep = std::string(32000, '[') + std::string(32000, ']');
  for (const std::string& text : {deep, R"({"error": )" + deep + "}", R"({"cmd": "Dance", "arg": )" + deep + "}"})
    EXPECT_NO_THROW(top->wsMessageReceived(text));
  EXPECT_TRUE(connections.back()->sent.empty());
  EXPECT_FALSE(top->shutting_down());  // the "error" was never read
  EXPECT_TRUE(log.contains("Received from server \"[[[[")) << log.text().substr(0, 500);
  EXPECT_EQ(handle(Json{{"cmd", "Dance"}, {"arg", 1}}).size(), 1u);
}

TEST_F(TopDispatch, AssetActionsGoToTheDownloadController) {
  // The path contains "x/.." although no folder x was made. The controller still has to receive
  // the plain path of "dl" under the real suite folder, and the folder has to exist by then.
  const auto started = handle(Json{{"action", "download_asset"},
                                   {"arg", Json{{"path", (suites / "x/../dl").string()}, {"version_id", "v9"}}},
                                   {"tavDriveMsgIdent", 1}});
  ASSERT_EQ(started.size(), 1u);
  // The reply says that the download is in progress as soon as it has been handed over; how it
  // ends is learned from download_asset_progress.
  EXPECT_EQ(started[0]["msg"], download_status_object(DownloadStatus::IN_PROGRESS));
  // The folder goes to the download as it really is, made where it was missing.
  EXPECT_EQ(controller->asked, std::vector<std::string>{(fs::canonical(suites.path()) / "dl").string() + "|v9"});
  EXPECT_TRUE(fs::is_directory(suites / "dl"));
  EXPECT_EQ(handle(Json{{"action", "download_asset_progress"}})[0]["msg"], controller->get_result());
  EXPECT_EQ(handle(Json{{"action", "cancel_download_asset"}})[0]["msg"],
            download_status_object(DownloadStatus::CANCELLED));
  EXPECT_EQ(controller->cancels, 1);
}

// A folder outside the suite root folder: the download is refused before it begins, and the
// progress tells why; the reply to the request keeps its form.
TEST_F(TopDispatch, ADownloadOutsideTheSuiteRootFolderIsRefused) {
  // The link lies inside the suite root folder but leads out of it. Comparing path texts would
  // accept it, so the check has to follow links.
  fs::create_directory_symlink("/home", suites / "home-link");
  // Four ways out of the folder: a plain absolute path, a climb with "..", the file system root,
  // and the link reached through "x/..", which ends at /home/tester.
  for (const std::string& folder : {std::string("/home/tester"), (suites / "../home").string(), std::string("/"),
                                    (suites / "x/../home-link/tester").string()}) {
    const auto answer = handle(Json{
        {"action", "download_asset"}, {"arg", Json{{"path", folder}, {"version_id", "v9"}}}, {"tavDriveMsgIdent", 2}});
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["msg"], download_status_object(DownloadStatus::IN_PROGRESS));
    EXPECT_TRUE(log.contains("[WARNI] Refused download_asset of " + folder)) << log.text();
  }
  EXPECT_TRUE(controller->asked.empty());
  ASSERT_EQ(controller->refused.size(), 4u);
  // The refusal passes on the folder, the version and the reason, so the controller can report
  // them when asked for progress.
  EXPECT_EQ(controller->refused[0],
            "/home/tester|v9|The folder /home/tester lies outside the suite root folder and the allowed roots");
}

// A controller that cannot download still has to remember a refusal: the reason given becomes the
// text of the failed status that get_result() returns.
TEST(UnavailableDownloads, ARefusalIsReportedAsAFailure) {
  UnavailableDownloadController controller;
  controller.refuse_download("/x", "v1", "out of reach");
  EXPECT_EQ(controller.get_result(), download_status_object(DownloadStatus::FAILED, std::string("out of reach")));
}

// Two conditions are needed for cloud systems: the server's flag and a visible tool window. The
// fixture's session has tvfgui set and gets the option; the second session receives the same flag
// without a window and must not.
TEST_F(TopDispatch, RegisteredLaunchesToolWithCloudSystemsOnlyWhenFlaggedAndShowingItsWindow) {
  handle(Json{{"registered", true}, {"flags", Json{{"ENABLE_QOR_CLOUD_SUT", true}}}});
  EXPECT_TRUE(top->tavDriveInterface().cloud_sut_enabled);
  const auto command = top->tavDriveInterface().tavDriveCommand();
  EXPECT_NE(std::find(command.begin(), command.end(), "-CloudSutEnabled"), command.end());

  // The fixture's session has been examined by now, so its settings can be changed and used again
  // to build the second one.
  settings.tvfgui = false;
  TopOptions options;
  options.connection_factory = [this](const Json&, auto, auto, auto) {
    connections.push_back(std::make_shared<RecordingConnection>());
    return connections.back();
  };
  // The end callback is left empty, so this session does not add to the fixture's count of stops.
  Top hidden(settings, controller, nullptr, {}, options);
  hidden.wsMessageReceived(R"({"registered": true, "flags": {"ENABLE_QOR_CLOUD_SUT": true}})");
  EXPECT_FALSE(hidden.tavDriveInterface().cloud_sut_enabled);
}

TEST_F(TopDispatch, AnErrorClosesTheSessionOnceAndLaterMessagesAreNotHandled) {
  // run() blocks until the session closes, so it needs a thread of its own. The wait for the
  // controller's start makes sure that the session is running before the error arrives; otherwise
  // this would test a close before run().
  std::thread runner([this] { top->run(); });
  while (controller->starts == 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(handle(Json{{"error", Json{{"reason", "revoked"}}}}).empty());
  // Returns because the error message closed the session, which also closed the connection that
  // run() was waiting on.
  runner.join();
  EXPECT_TRUE(log.contains("[ERROR] ERROR {'reason': 'revoked'}")) << log.text();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(controller->starts, 1);
  EXPECT_EQ(controller->stops, 1);
  // A second close must not call the end callback again, so the count stays at 1. Messages that
  // still come in afterwards are dropped without a reply.
  top->close();
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(handle(Json{{"cmd", "Dance"}, {"arg", 1}}).empty());
  // The driver may finish closing later than the session does, so this waits up to 30 seconds for
  // it.
  EXPECT_TRUE(top->wait_for_driver_closed(30s));
}

// A session closed early must not start the download controller when run() is called. That call
// still uses up the session's one run: the next throws std::logic_error.
TEST_F(TopDispatch, CloseBeforeRunMakesRunReturnAtOnce) {
  top->close();
  top->run();
  EXPECT_EQ(controller->starts, 0);
  EXPECT_THROW(top->run(), std::logic_error);
}

}  // namespace top_test
}  // namespace qor::agent
