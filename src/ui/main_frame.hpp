#pragma once
// The main frame: the execution environment the agent runs as, the test tool's drive
// settings, the suite root folder of the space, the live log, and Logout. Start turns the
// window's fields into the session's settings and runs the agent on a thread of its own; Stop,
// the server, or the end of the program stop it.

#include "agent/top.hpp"
#include "asset_manager/client/asset_manager.hpp"
#include "base/json_text.hpp"
#include "base/log_queue.hpp"
#include "config/agent_settings.hpp"
#include "iam/auth/token_manager.hpp"
#include "suites/space_ini.hpp"
#include "ui/gui_thread.hpp"
#include "ui/log_view.hpp"
#include "ui/text_variable.hpp"

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qor::ui {

class ConstrainedEntry;

struct MainFrameOptions {
  int borderwidth = 2;
  int entry_width = 30;
  std::chrono::milliseconds log_check_period{200};
  // The session's waits and stand-ins (tests shorten them).
  agent::TopOptions top_options{};
  // Replaces the manage-suites dialog that Manage Suites... opens once "space.ini" is in order
  // (tests look at what it is opened with).
  std::function<void(QWidget* parent, std::shared_ptr<assets::AssetManager>, const std::string& root_folder,
                     const std::string& space_id)>
      open_manage_suites{};
};

class MainFrame final : public QWidget {
  Q_OBJECT

 public:
  // The mask that stands for the access token in the logged command line.
  static constexpr std::string_view TOKEN_MASK = "********";

  MainFrame(SettingsVariables& persistentData, std::shared_ptr<log::LogQueue> queue, QWidget* root,
            std::function<void()> on_logout, std::shared_ptr<config::KcSettings> kc_settings,
            MainFrameOptions options = {});
  ~MainFrame() override;

  void on_logged_in();
  // Builds the settings of the next session into argsInternal and returns the command line
  // text that describes them (the token masked). Throws when the port is not a whole number.
  std::string setupArgs();
  void startConnection();
  void stopConnection();
  void on_connection_stop();
  std::shared_ptr<iam::TokenManager> create_authenticator() const;
  void choose_root_folder();
  void on_suite_root_folder_changed();
  void init_space_suite_root_folder();
  // Checks "space.ini" of the suite root folder, writing it for the current space when it is
  // missing or unusable. False when it cannot be written (the tester has been told).
  bool validate_or_create_space_ini_file();
  void create_space_ini_file(const std::filesystem::path& path) const;
  // Nullopt when the file cannot be read or lacks a key.
  std::optional<suites::SpaceIni> read_space_ini_file(const std::filesystem::path& path) const;
  void manage_suites();
  void logout();
  void update_space_id_to_suite_root_folder_persistent_data();
  json::Json load_space_id_to_suite_root_folder_json() const;
  void dumps_space_id_to_suite_root_folder_json(const json::Json& map);

  // Stops a running agent and waits up to limit for its thread to end and the test tool to
  // have been told to quit (the end of the program).
  void stop_and_wait(std::chrono::milliseconds limit);

  bool running() const { return static_cast<bool>(run_); }
  // Whether Stop (or the end of the program) has asked the running agent to close.
  bool stop_requested() const;
  const std::optional<config::AgentSettings>& argsInternal() const { return argsInternal_; }
  const std::shared_ptr<assets::AssetManager>& asset_manager() const { return asset_manager_; }
  LogView& log_view() { return *log_view_; }

 private:
  struct AgentRun;

  void build_environment_frame(QWidget* frame);
  void build_suites_frame(QWidget* frame);
  void set_running(bool running);
  static void executeAgentCmdLine(std::shared_ptr<AgentRun> run);

  SettingsVariables& persistentData_;
  std::function<void()> on_logout_;
  std::shared_ptr<config::KcSettings> kc_settings_;
  MainFrameOptions options_;
  std::shared_ptr<GuiThreadPost> post_;

  std::shared_ptr<AgentRun> run_;  // the running agent, or none
  std::optional<config::AgentSettings> argsInternal_;
  std::shared_ptr<assets::AssetManager> asset_manager_;

  QLineEdit* server_ = nullptr;
  ConstrainedEntry* connection_name_ = nullptr;
  QLineEdit* space_ = nullptr;
  QLineEdit* drive_exec_ = nullptr;
  QLineEdit* port_ = nullptr;
  QCheckBox* debug_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLineEdit* suite_root_folder_ = nullptr;
  QPushButton* choose_ = nullptr;
  QPushButton* manage_suites_ = nullptr;
  LogView* log_view_ = nullptr;
  QPushButton* logout_ = nullptr;
};

}  // namespace qor::ui
