#include "app/agent_gui.hpp"

#include "app/stop_signals.hpp"
#include "base/log.hpp"
#include "ui/data_files.hpp"
#include "ui/dialogs.hpp"

#include <QCloseEvent>
#include <QEventLoop>
#include <QMenuBar>
#include <QStackedWidget>

#include <fmt/format.h>

#include <csignal>

namespace qor::app {
namespace {

QString application_title() {
  return QString::fromUtf8(APPLICATION_TITLE.data(), static_cast<qsizetype>(APPLICATION_TITLE.size()));
}

}  // namespace

std::string window_title(std::string_view version_text, std::string_view build) {
  return fmt::format("{} ({} - {})", APPLICATION_TITLE, version_text, build);
}

AgentWindow::AgentWindow(std::function<void()> on_close) : on_close_(std::move(on_close)) {
}

void AgentWindow::closeEvent(QCloseEvent* event) {
  // The shell decides when the window goes: after the settings are saved.
  event->ignore();
  if (on_close_) on_close_();
}

AgentGui::AgentGui(std::shared_ptr<log::LogQueue> queue, config::AgentSettings args, GuiOptions options)
    : options_(std::move(options)),
      queue_(std::move(queue)),
      args_(std::move(args)),
      kc_settings_(std::make_shared<config::KcSettings>()) {
  // From here on SIGINT and SIGTERM end the program the way closing the window does.
  stop_signals_ = std::make_unique<GuiStopSignals>([this](int signal) {
    log::get()->info("Signal {} received, closing the window", signal == SIGINT ? "SIGINT" : "SIGTERM");
    finish();
  });
  window_ = std::make_unique<AgentWindow>([this] { finish(); });
  window_->setWindowTitle(QString::fromStdString(window_title(options_.version_text, build_number())));
  set_icon();
  window_->setMinimumSize(800, 500);
  window_->resize(800, 768);
  add_application_menu();

  persistentData_ = std::make_unique<ui::SettingsVariables>(config::PersistentData().entries());
  loadPersistentData();

  frames_ = new QStackedWidget(window_.get());
  window_->setCentralWidget(frames_);
  auto& data = *persistentData_;
  mainFrame_ = new ui::MainFrame(
      data, queue_, frames_, [this] { logout(); }, kc_settings_, options_.main_frame);
  loginFrame_ = new ui::LoginFrameKeycloak(
      data["serverName"], data["connectionName"], data["ssl"], data["token"], data["host_url"], [this] { login(); },
      frames_, args_.config_file, kc_settings_, args_, data["spaceId"], data["spaceName"],
      data["lastUsedSpaceForEnvDict"]);
  frames_->addWidget(mainFrame_);
  frames_->addWidget(loginFrame_);
  displayLoginFrame();
}

AgentGui::~AgentGui() {
  // The dialogs closed by finish() belonged to this window.
  ui::dialogs::allow_dialogs_again();
}

void AgentGui::set_icon() {
  try {
    window_->setWindowIcon(QIcon(ui::load_image(options_.icon)));
  } catch (const ui::DataFileError&) {
    *options_.out << "Could not load icon." << std::endl;
  }
}

void AgentGui::add_application_menu() {
#if defined(Q_OS_MACOS)
  // The platform's own application menu takes the About entry by its role.
  auto* menu = window_->menuBar()->addMenu(application_title());
  auto* about = menu->addAction(QStringLiteral("About %1").arg(application_title()));
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, &AgentGui::do_about_dialog);
  menu->addSeparator();
#endif
}

void AgentGui::loadPersistentData() {
  persistentData_->assign(config::loadPersistentData(options_.settings_file, *options_.out).entries());
}

void AgentGui::savePersistentData() {
  config::PersistentData data;
  for (const auto& [key, value] : persistentData_->entries()) data.at(key) = value;
  try {
    config::savePersistentData(data, options_.settings_file);
  } catch (const config::PersistentSettingsError& error) {
    log::get()->error("{}", error.what());
  }
  // The reduced server name and trimmed connection name show from now on as well.
  config::PersistentData::Entries checked = data.entries();
  std::erase_if(checked, [](const auto& entry) { return entry.first == "token"; });
  persistentData_->assign(checked);
}

void AgentGui::displayLoginFrame() {
  frames_->setCurrentWidget(loginFrame_);
}

void AgentGui::displayMainFrame() {
  frames_->setCurrentWidget(mainFrame_);
}

void AgentGui::login() {
  mainFrame_->on_logged_in();
  displayMainFrame();
}

void AgentGui::logout() {
  loginFrame_->reset_spaces_combobox();
  displayLoginFrame();
}

void AgentGui::do_about_dialog() {
  ui::dialogs::show_information(
      window_.get(), QStringLiteral("About %1").arg(application_title()),
      QStringLiteral("%1\n\nVersion: %2").arg(application_title(), QString::fromStdString(options_.version_text)));
}

int AgentGui::startGui() {
  QEventLoop loop;
  loop_ = &loop;
  window_->show();
  window_->raise();
  window_->activateWindow();
  // A signal may have come before the loop ran.
  if (!finished_) loop.exec();
  loop_ = nullptr;
  window_->hide();
  mainFrame_->stop_and_wait(options_.agent_stop_wait);
  return 0;
}

void AgentGui::finish() {
  if (finished_) return;
  finished_ = true;
  // A modal dialog runs an event loop of its own inside the window's: the window's loop ends
  // only once every dialog is closed, and none may open on the way out.
  ui::dialogs::close_all_dialogs();
  savePersistentData();
  if (loop_) loop_->quit();
}

}  // namespace qor::app
