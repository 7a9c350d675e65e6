#pragma once
// The login frame: the tester picks an execution environment, logs in, picks a space and enters.

#include "config/agent_settings.hpp"
#include "ui/text_variable.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace qor::ui {

class LoginFrameKeycloak final : public QWidget {
  Q_OBJECT

 public:
  LoginFrameKeycloak(TextVariable& server, TextVariable& env_name, TextVariable& is_ssl, TextVariable& token,
                     TextVariable& host_url, std::function<void()> on_logged_in_callback, QWidget* parent,
                     std::string config_path, std::shared_ptr<config::KcSettings> kc_settings,
                     config::AgentSettings args, TextVariable& space_id, TextVariable& space_name,
                     TextVariable& last_used_space_for_env_dict);

  // Empties and disables the space controls (the shell calls it at logout).
  void reset_spaces_combobox();

 private:
  std::function<void()> on_logged_in_callback_;
};

}  // namespace qor::ui
