#pragma once
// The whole window against real processes on 127.0.0.1: qor-sandbox as the server (identity,
// token check, spaces, agent endpoint), tvf-sim as the test tool, the INI file and the settings
// file in a home folder of the test's own, message boxes and choosers answered by the test.

#include "app/agent_gui.hpp"
#include "base/log.hpp"
#include "config/arguments.hpp"
#include "integration/session/session_fixture.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "ui/dialogs.hpp"
#include "ui/login_frame.hpp"
#include "ui/main_frame.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qor::gui_test {

namespace fs = std::filesystem;
using agent::CLIENT_ID;
using agent::CLIENT_SECRET;
using agent::ServerSide;
using json::Json;
using namespace std::chrono_literals;

inline const std::string SPACE_ALPHA = "a1a1a1a1-0000-4000-a000-000000000001";
inline const std::string SPACE_ZETA = "a1a1a1a1-0000-4000-a000-000000000002";

// Waits on the GUI thread, running its event loop.
inline bool gui_eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
  return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture() {
    env.set("HOME", home.string()).set("LOGNAME", "tester");
    for (const char* name : {"QOR_HOST_URL", "QOR_TOKEN_URL", "QOR_TVF_CLIENT_ID", "QOR_TVF_CLIENT_SECRET",
                             "QOR_EXEC_ENV_ID", "QOR_EXEC_ENV_NAME", "QOR_VERIFY_SSL", "QOR_CERTIFICATE",
                             "TAVDRIVE_PORT", "TAVDRIVE_EXEC", "TAVDRIVE_SUITE_ROOT", "QOR_AGENT_CONFIG_FILE"})
      env.unset(name);
    fs::create_directories(home);
    fs::create_directories(suites);
    ui::dialogs::testing::answer_automatically();
    ui::dialogs::testing::take_shown_messages();
    queue_sink = std::make_shared<log::QueueSink>(queue);
    log::outputs()->add_sink(queue_sink);
  }
  ~WindowFixture() override {
    if (gui) gui->mainFrame().stop_and_wait(30s);
    gui.reset();
    log::outputs()->remove_sink(queue_sink);
  }

  // The sandbox with the agent's client and two spaces besides the shared one, Zeta first.
  void start_server(std::vector<std::string> arguments = {}) {
    if (arguments.empty())
      arguments = {"--space", SPACE_ZETA + ":Zeta",
                   "--space", SPACE_ALPHA + ":Alpha",
                   "--space", std::string(config::GLOBAL_SPACE_ID) + ":Shared space"};
    server = std::make_unique<ServerSide>(arguments);
  }

  // A section for the sandbox; secret replaces the right client secret.
  std::string section(const std::string& name, const std::string& env_id,
                      const std::string& secret = CLIENT_SECRET) const {
    return "[" + name + "]\nenv_id = " + env_id + "\nenv_name = Lab 7\nhost_url = " + server->url() +
           "\ntoken_url = " + server->token_url() + "\ntvf_client_id = " + CLIENT_ID +
           "\ntvf_client_secret = " + secret + "\nverify_ssl = 0\n";
  }
  void write_ini(const std::string& text) const { dir.write("home/.tavelornQOR.ini", text); }

  // The window as the program builds it, with the command line given.
  void open_window(std::vector<std::string> arguments = {"--no-tvfgui"}, app::GuiOptions options = {}) {
    arguments.insert(arguments.begin(), "tavelornQORDesignAgent");
    config::set_process_arguments(arguments);
    options.settings_file = home / ".tavelornAIagent.ini";
    options.out = &out;
    options.main_frame.log_check_period = 20ms;
    options.main_frame.top_options = agent::quick_options();
    options.agent_stop_wait = 30s;
    gui = std::make_unique<app::AgentGui>(queue, config::Arguments().parse_args(), options);
    gui->window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gui->window()));
  }

  template <class W>
  W& widget(const char* name) {
    W* found = gui->window().findChild<W*>(name);
    if (!found) throw std::runtime_error(std::string("no widget named ") + name);
    return *found;
  }
  QComboBox& environments() { return widget<QComboBox>("environments"); }
  QComboBox& spaces() { return widget<QComboBox>("spaces"); }
  QPushButton& button(const char* name) { return widget<QPushButton>(name); }
  QString message() { return gui->loginFrame().message(); }
  ui::TextVariable& setting(const char* key) { return gui->persistentData()[key]; }
  QWidget* shown_frame() { return gui->window().findChild<QStackedWidget*>()->currentWidget(); }

  // Login pressed; true once the spaces are offered.
  bool log_in() {
    QTest::mouseClick(&button("login"), Qt::LeftButton);
    return gui_eventually([&] { return message() == "Please select a Space and then click Enter."; });
  }
  // Logged in and entered the selected space: the main frame is shown.
  void enter() {
    ASSERT_TRUE(log_in()) << message().toStdString();
    QTest::mouseClick(&button("enter"), Qt::LeftButton);
    ASSERT_EQ(shown_frame(), &gui->mainFrame());
  }
  // The test tool, its port and the suite root folder filled in as a tester would.
  void fill_drive_settings() {
    auto type = [](QLineEdit& entry, const std::string& text) {
      entry.clear();
      QTest::keyClicks(&entry, QString::fromStdString(text));
    };
    type(widget<QLineEdit>("driveExec"), TVF_SIM);
    type(widget<QLineEdit>("port"), std::to_string(drive_port));
    type(widget<QLineEdit>("suiteRootFolder"), suites.string());
  }
  bool log_shows(const std::string& fragment) { return log.contains(fragment); }

  test::TempDir dir;
  test::EnvGuard env;
  test::LogCapture log;
  fs::path home = dir / "home";
  fs::path suites = dir / "suites";
  int drive_port = test::free_port();
  std::ostringstream out;
  std::shared_ptr<log::LogQueue> queue = std::make_shared<log::LogQueue>();
  std::shared_ptr<log::QueueSink> queue_sink;
  std::unique_ptr<ServerSide> server;
  std::unique_ptr<app::AgentGui> gui;
};

}  // namespace qor::gui_test
