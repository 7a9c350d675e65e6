#pragma once
// The main frame: the execution environment the agent runs as, the test tool's drive settings,
// the suite root folder of the space, the live log, and Logout.

#include "base/log_queue.hpp"
#include "config/agent_settings.hpp"
#include "ui/log_view.hpp"
#include "ui/text_variable.hpp"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QPushButton;

namespace qor::ui {

struct MainFrameOptions {
  int borderwidth = 2;
  int entry_width = 30;
  std::chrono::milliseconds log_check_period{200};
};

class MainFrame final : public QWidget {
  Q_OBJECT

 public:
  MainFrame(SettingsVariables& persistentData, std::shared_ptr<log::LogQueue> queue, QWidget* root,
            std::function<void()> on_logout, std::shared_ptr<config::KcSettings> kc_settings,
            MainFrameOptions options = {});
  ~MainFrame() override;

  // The shell's hand-over after the tester entered a space.
  void on_logged_in();
  // Stops a running agent and waits up to limit until the test tool has been told to quit.
  void stop_and_wait(std::chrono::milliseconds limit);

  LogView& log_view() { return *log_view_; }

 private:
  SettingsVariables& persistentData_;
  std::function<void()> on_logout_;
  std::shared_ptr<config::KcSettings> kc_settings_;
  LogView* log_view_;
  QPushButton* logout_button_;
};

}  // namespace qor::ui
