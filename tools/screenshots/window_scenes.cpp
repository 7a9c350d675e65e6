/*
 * Drives the real agent window through a login and a short test session and saves a picture at
 * each stage. The constructor starts a sandbox server and writes the ini file for the agent; run()
 * then clicks and types as a user would. The sandbox plays the other end: play() posts it
 * directives, and replies() polls it to learn how far the agent has got. The temporary folder, the
 * drive port and the log queue are shared between these parts, and each scene relies on the state
 * the previous one left.
 */
#include "window_scenes.hpp"

#include "app/agent_gui.hpp"
#include "base/json_text.hpp"
#include "base/log.hpp"
#include "config/arguments.hpp"
#include "support/ports.hpp"
#include "support/sandbox_process.hpp"
#include "support/temp_dir.hpp"
#include "ui/dialogs.hpp"
#include "utils/http_session.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace qor::screenshots {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

const std::string CLIENT_ID = "qor-agent:lab-7";
const std::string CLIENT_SECRET = "lab-7-secret";

// One ini section. Host and token address share the same base, so a single sandbox serves both.
// The secret is a parameter so that a section can be made to fail its login.
std::string section(const std::string& name, const std::string& url, const std::string& env_name,
                    const std::string& secret) {
  return "[" + name + "]\nenv_id = " + name + "\nenv_name = " + env_name + "\nhost_url = " + url +
         "\ntoken_url = " + url + "/realms/qor/protocol/openid-connect/token\ntvf_client_id = " + CLIENT_ID +
         "\ntvf_client_secret = " + secret + "\nverify_ssl = 0\n";
}

// Members are initialised in the order they are declared, not in the order of the constructor's
// list: dir_ has to stay ahead of suites_ and control_, whose initialisers use it.
class Scenes {
 public:
  explicit Scenes(fs::path folder)
      : folder_(std::move(folder)),
        sandbox_(QOR_SANDBOX, {"--client", CLIENT_ID + ":" + CLIENT_SECRET, "--space",
                               "a1a1a1a1-0000-4000-a000-000000000002:Checkout team", "--space",
                               "a1a1a1a1-0000-4000-a000-000000000001:Mobile apps", "--space",
                               std::string(config::GLOBAL_SPACE_ID) + ":Shared space"}),
        http_(utils::create_requests_session(false)) {
    // HOME is process-wide and has to point at the temporary folder before run() creates the
    // AgentGui, so that the pictures don't depend on the real user's settings.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    fs::create_directories(dir_ / "home");
    fs::create_directories(suites_);
    // The stream is a temporary, so the file is closed and complete at the end of this statement.
    // The first two sections reach the same sandbox and differ in their secret: only lab-7 has the
    // one the sandbox was started with.
    std::ofstream(dir_ / "home" / ".tavelornQOR.ini")
        << section("lab-7", sandbox_.url(), "Lab 7", CLIENT_SECRET)
        << section("staging", sandbox_.url(), "Staging", "an-outdated-secret")
        << section("nightly", "http://127.0.0.1:9", "Nightly runs", CLIENT_SECRET);
    ui::dialogs::testing::answer_automatically();
    // The sink fills the same queue that run() hands to the AgentGui.
    queue_sink_ = std::make_shared<log::QueueSink>(queue_);
    log::outputs()->add_sink(queue_sink_);
  }
  // Stops the main frame while the window still exists, then destroys the window, and detaches the
  // sink last. gui_ is null when run() failed before creating it.
  ~Scenes() {
    if (gui_) gui_->mainFrame().stop_and_wait(30s);
    gui_.reset();
    log::outputs()->remove_sink(queue_sink_);
  }

  // Gives up at once when the window misses an expected state, since later scenes build on it. A
  // picture that can't be written only makes the result false.
  bool run() {
    // The words after "--" are options of tvf-sim. The control file need not exist yet: tvf-sim
    // reads a missing one as having no rules.
    config::set_process_arguments({"tavelornQORDesignAgent", "--no-tvfgui", "--", "-sim-rule", "screenshots Shot.png",
                                   "-sim-control", control_.string()});
    app::GuiOptions options;
    options.settings_file = dir_ / "home" / ".tavelornAIagent.ini";
    options.out = &quiet_;
    options.main_frame.log_check_period = 20ms;
    gui_ = std::make_unique<app::AgentGui>(queue_, config::Arguments().parse_args(), options);
    gui_->persistentData()["connectionName"].set("Staging");
    gui_->window().show();
    if (!QTest::qWaitForWindowExposed(&gui_->window())) return false;
    auto& environments = *gui_->window().findChild<QComboBox*>("environments");

    // A refused login: the environment's secret is out of date.
    environments.setCurrentIndex(environments.findText(QString::fromStdString("Staging (" + sandbox_.url() + ")")));
    click("login");
    if (!wait_for([&] { return gui_->loginFrame().message().startsWith("Failed"); })) return false;
    bool ok = save("login");

    environments.setCurrentIndex(environments.findText(QString::fromStdString("Lab 7 (" + sandbox_.url() + ")")));
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user,
    // so it is sent by hand.
    emit environments.activated(environments.currentIndex());
    click("login");
    if (!wait_for([&] { return gui_->window().findChild<QComboBox*>("spaces")->isEnabled(); })) return false;
    // save() stands on the left so that it still runs when ok is already false.
    ok = save("login-spaces") && ok;
    click("enter");
    type("driveExec", TVF_SIM);
    type("port", std::to_string(drive_port_));
    type("suiteRootFolder", suites_.string());
    ok = save("main") && ok;

    // A session the sandbox plays: a script that works, one the tool refuses, the session's end.
    play({Json{{"wait_registrations", 1}}, Json{{"wait_listening", drive_port_}},
          Json{{"send", {{"cmd", "StartSession"}, {"arg", suites_.string()}, {"tavDriveMsgIdent", 1}}}},
          Json{{"wait_reply", 1}},
          Json{{"send", {{"cmd", "execute"}, {"arg", "put \"Hello from QOR\""}, {"tavDriveMsgIdent", 2}}}},
          Json{{"wait_reply", 2}}});
    // The directives are posted before the click; the first of them waits for the agent to
    // register.
    click("start");
    if (!wait_for([&] { return replies() >= 2; })) return false;
    // This has to be written before message 3 is posted, because tvf-sim reads the file at each
    // request. "execute fault 1 Error: ..." gives fault code 1 with the remaining words as its
    // text; EndSession is not named and still succeeds.
    std::ofstream(control_) << "execute fault 1 Error: the handler missing_handler is not defined\n";
    play({Json{{"send", {{"cmd", "execute"}, {"arg", "missing_handler"}, {"tavDriveMsgIdent", 3}}}},
          Json{{"wait_reply", 3}}, Json{{"send", {{"cmd", "EndSession"}, {"arg", ""}, {"tavDriveMsgIdent", 4}}}},
          Json{{"wait_reply", 4}}});
    // Four, not two: the count includes the replies to the first script.
    if (!wait_for([&] { return replies() >= 4; })) return false;
    // The replies are counted at the sandbox, so the window gets a little longer to show the last
    // log lines.
    QTest::qWait(300);
    return save("main-running") && ok;
  }

 private:
  // The wait runs the event loop so that pending repaints are done before the grab. The folder
  // must exist, as saving a pixmap doesn't create it.
  bool save(const std::string& name) {
    QTest::qWait(150);
    const fs::path file = folder_ / (name + ".png");
    if (!gui_->window().grab().save(QString::fromStdString(file.string()))) {
      std::cerr << "qor-screenshots: cannot write " << file << "\n";
      return false;
    }
    std::cout << file.string() << "\n";
    return true;
  }
  void click(const char* name) { QTest::mouseClick(gui_->window().findChild<QPushButton*>(name), Qt::LeftButton); }
  // Clearing first matters because key clicks insert into the text that is already there.
  void type(const char* name, const std::string& text) {
    auto* entry = gui_->window().findChild<QLineEdit*>(name);
    entry->clear();
    QTest::keyClicks(entry, QString::fromStdString(text));
  }
  // qWaitFor() processes events between checks, so the window stays alive while a condition is
  // polled, for up to 60 seconds.
  bool wait_for(const std::function<bool()>& condition) {
    if (QTest::qWaitFor(condition, 60000)) return true;
    std::cerr << "qor-screenshots: the window did not reach the state it should\n";
    return false;
  }
  void play(const std::vector<Json>& directives) {
    http_->post(sandbox_.url() + "/_sandbox/agent/script", json::compact(Json(directives)),
                {{"Content-Type", "application/json"}});
  }
  // Counts only the messages that carry a tavDriveMsgIdent, which is what ties a reply to a
  // command sent by play().
  int replies() {
    int count = 0;
    for (const auto& entry : http_->get(sandbox_.url() + "/_sandbox/agent/messages").json()) {
      if (entry.contains("message") && entry["message"].contains("tavDriveMsgIdent")) ++count;
    }
    return count;
  }

  fs::path folder_;
  test::TempDir dir_;
  fs::path suites_ = dir_ / "suites";
  fs::path control_ = dir_ / "tvf-sim-rules.txt";
  // Typed into the window and also named in the wait_listening directive; the two must agree.
  int drive_port_ = test::free_port();
  test::SandboxProcess sandbox_;
  std::unique_ptr<utils::HttpSession> http_;
  std::ostringstream quiet_;
  std::shared_ptr<log::LogQueue> queue_ = std::make_shared<log::LogQueue>();
  std::shared_ptr<log::QueueSink> queue_sink_;
  std::unique_ptr<app::AgentGui> gui_;
};

}  // namespace

// The Scenes object is destroyed before this returns or the handler runs, so the window is gone by
// then. Exceptions from set-up and from the scenes both end here as false.
bool window_scenes(const fs::path& folder) {
  try {
    return Scenes(folder).run();
  } catch (const std::exception& error) {
    std::cerr << "qor-screenshots: " << error.what() << "\n";
    return false;
  }
}

}  // namespace qor::screenshots
