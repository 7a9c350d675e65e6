#pragma once
// The program's one window: the login frame and the main frame, one shown at a time, the
// persistent settings they share, and the end of the program (closing the window, SIGINT or
// SIGTERM save the settings and stop a running agent).

#include "app/version.hpp"
#include "base/log_queue.hpp"
#include "config/agent_settings.hpp"
#include "config/persistent_data.hpp"
#include "ui/login_frame.hpp"
#include "ui/main_frame.hpp"
#include "ui/text_variable.hpp"

#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

class QEventLoop;
class QStackedWidget;

namespace qor::app {

class GuiStopSignals;

inline constexpr std::string_view APPLICATION_TITLE = "Tavelorn QOR Design Agent";

// "Tavelorn QOR Design Agent (<version text> - <build number>)".
std::string window_title(std::string_view version_text, std::string_view build);

struct GuiOptions {
  std::filesystem::path settings_file = config::persistent_data_file();
  // Where "Loading <path>" and "Could not load icon." go.
  std::ostream* out = &std::cout;
  std::string version_text = versionOrBuild();
  // The window's icon, a data file: the picture on Linux, the icon file elsewhere.
#if defined(__linux__)
  std::string icon = "resources/QOR-circle-64.png";
#else
  std::string icon = "resources/ai_circle_x64-x16.ico";
#endif
  // How long the end of the program waits for a running agent's test tool to be told to quit.
  std::chrono::milliseconds agent_stop_wait{std::chrono::seconds(60)};
  ui::MainFrameOptions main_frame{};
  ui::LoginFrameOptions login_frame{};
};

// The main window; closing it asks the shell to finish instead of closing by itself.
class AgentWindow final : public QMainWindow {
  Q_OBJECT

 public:
  explicit AgentWindow(std::function<void()> on_close);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> on_close_;
};

class AgentGui final : public QObject {
  Q_OBJECT

 public:
  // Builds the window, loads the persistent settings, builds both frames and shows the login
  // frame (the window itself appears with startGui()).
  AgentGui(std::shared_ptr<log::LogQueue> queue, config::AgentSettings args, GuiOptions options = {});
  ~AgentGui() override;

  // Shows the window and runs the event loop until finish(); then stops a running agent
  // (waiting up to GuiOptions::agent_stop_wait). Returns the program's exit status, 0.
  int startGui();
  // Closes every open dialog (see ui::dialogs::close_all_dialogs), saves the settings and ends
  // startGui()'s event loop. SIGINT and SIGTERM while startGui() runs, and closing the window,
  // come here.
  void finish();

  void loadPersistentData();
  void savePersistentData();
  void displayLoginFrame();
  void displayMainFrame();
  // The login frame's callback: the tester entered a space.
  void login();
  // The main frame's callback: Logout.
  void logout();
  void do_about_dialog();

  AgentWindow& window() { return *window_; }
  ui::SettingsVariables& persistentData() { return *persistentData_; }
  std::shared_ptr<config::KcSettings> kc_settings() const { return kc_settings_; }
  ui::MainFrame& mainFrame() { return *mainFrame_; }
  ui::LoginFrameKeycloak& loginFrame() { return *loginFrame_; }

 private:
  void set_icon();
  void add_application_menu();

  GuiOptions options_;
  std::unique_ptr<GuiStopSignals> stop_signals_;
  std::shared_ptr<log::LogQueue> queue_;
  config::AgentSettings args_;
  std::shared_ptr<config::KcSettings> kc_settings_;
  std::unique_ptr<ui::SettingsVariables> persistentData_;
  std::unique_ptr<AgentWindow> window_;
  QStackedWidget* frames_ = nullptr;
  ui::MainFrame* mainFrame_ = nullptr;
  ui::LoginFrameKeycloak* loginFrame_ = nullptr;
  QPointer<QEventLoop> loop_;
  bool finished_ = false;
};

}  // namespace qor::app
