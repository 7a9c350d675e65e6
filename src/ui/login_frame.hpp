#pragma once
// The login frame: the tester picks an execution environment (a section of the INI
// configuration file, or one added from another INI file), logs in with its client
// credentials, picks one of the spaces the server offers and enters. The results go to the
// shared persistent settings and to kc_settings, which the main frame reads afterwards.

#include "base/json_text.hpp"
#include "config/agent_settings.hpp"
#include "config/ini_config_parser.hpp"
#include "iam/auth/token_manager.hpp"
#include "ui/text_variable.hpp"
#include "utils/http_message.hpp"

#include <QWidget>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace qor::ui {

class MessageLabel;

struct LoginFrameOptions {
  // The spaces request's time limit: a server that never answers must not leave the frame
  // waiting for ever.
  utils::Seconds spaces_timeout{30};
};

class LoginFrameKeycloak final : public QWidget {
  Q_OBJECT

 public:
  LoginFrameKeycloak(TextVariable& server, TextVariable& env_name, TextVariable& is_ssl, TextVariable& token,
                     TextVariable& host_url, std::function<void()> on_logged_in_callback, QWidget* parent,
                     std::string config_path, std::shared_ptr<config::KcSettings> kc_settings,
                     config::AgentSettings args, TextVariable& space_id, TextVariable& space_name,
                     TextVariable& last_used_space_for_env_dict, LoginFrameOptions options = {});
  ~LoginFrameKeycloak() override;

  // "{env_name} ({host_url})" of a section's settings.
  static std::string get_display_name(const config::ConfigItems& section);

  void browsefunc();
  void on_box_value_changed();
  void on_login_click();
  void populate_spaces_combobox();
  void on_spaces_box_value_changed();
  void on_enter_click();
  // Empties and disables the space controls (the shell calls it at logout).
  void reset_spaces_combobox();

  // lastUsedSpaceForEnvDict: environment name -> {"space_id": ..., "space_name": ...}. Text
  // that is not a JSON object reads as an empty map.
  json::Json load_last_used_space_for_env_dict_json() const;
  void dumps_last_used_space_for_env_dict_json(const json::Json& map);

  QString message() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  enum class ReturnAction { none, login, enter };

  // What a login found, handed to the GUI thread as the login job's result.
  struct LoggedIn {
    std::shared_ptr<iam::TokenManager> authenticator;
    std::string token;
    std::string env_name;
    std::string server;
    bool ssl = false;
  };
  struct LoginOutcome {
    config::KcSettings kc_settings;  // the merged settings of the chosen environment
    std::string host_url;
    std::optional<LoggedIn> logged_in;  // none when the token failed
    std::exception_ptr failure;         // why it failed
  };

  void build_widgets();
  void load_environments();
  void fill_environment_list(const std::string& select);
  void set_message(const QString& text);
  void logged_in(std::optional<LoginOutcome> outcome, std::exception_ptr error);
  void on_spaces_fetched(std::optional<utils::HttpResponse> response, std::exception_ptr error);
  const config::ConfigItems* settings_of(const std::string& display_name) const;
  // Adds or replaces the entry of a display name; false when the section cannot be listed.
  bool offer_environment(const std::string& section, const config::ConfigItems& items, bool replace_any);

  TextVariable& server_;
  TextVariable& env_name_;
  TextVariable& is_ssl_;
  TextVariable& token_;
  TextVariable& host_url_;
  std::function<void()> on_logged_in_callback_;
  std::string config_path_;
  std::shared_ptr<config::KcSettings> kc_settings_;
  config::AgentSettings args_;
  TextVariable& space_id_;
  TextVariable& space_name_;
  TextVariable& last_used_space_for_env_dict_;
  LoginFrameOptions options_;

  // Display name -> settings, in the order in which the names first appeared.
  std::vector<std::pair<std::string, config::ConfigItems>> exec_env_map_;
  config::IniConfigParser config_;
  // Space name -> id, in the order of the server's answer.
  std::vector<std::pair<std::string, std::string>> spaces_map_;
  std::shared_ptr<iam::TokenManager> authenticator_;
  ReturnAction return_action_ = ReturnAction::none;
  QStringList problems_;  // what is wrong with the configuration file
  bool config_unreadable_ = false;

  QComboBox* environments_ = nullptr;
  QPushButton* add_new_ = nullptr;
  QPushButton* login_ = nullptr;
  QComboBox* spaces_ = nullptr;
  QPushButton* enter_ = nullptr;
  MessageLabel* message_ = nullptr;
};

}  // namespace qor::ui
