#pragma once
// The identity settings of an execution environment: from the environment variables, merged
// with the INI section and the command line into kc_settings.

#include "config/agent_settings.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::config {

// A required identity setting was found nowhere.
class MissingAgentSettingException : public std::runtime_error {
 public:
  explicit MissingAgentSettingException(std::string key);
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// The environment variable of a kc_settings key ("host_url" -> "QOR_HOST_URL").
std::string_view kc_settings_env_var(std::string_view key);

// The kc_settings keys with the values of their environment variables (no value where a variable
// is not set).
KcSettings parse_keycloak_env_vars();

// The value of a key, nullopt when the settings lack it or it holds no value.
OptionalText kc_value(const KcSettings& settings, std::string_view key);

// The value of a key of one section's (key, value) pairs, nullopt when the section lacks it.
OptionalText config_item(const ConfigItems& items, std::string_view key);

// Merges the INI values of the chosen section (settings), the environment values (env_vars,
// which is updated and returned) and the parsed command line (args): command line over
// environment over file. Throws MissingAgentSettingException for the first required key that
// has no value anywhere.
KcSettings& merge_settings_and_env_vars(const ConfigItems& settings, KcSettings& env_vars, const AgentSettings& args);

}  // namespace qor::config
