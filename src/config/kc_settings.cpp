/*
 * Gathers the identity settings from environment variables, INI entries and the command line. The
 * environment values are read into a map first; the merge then overwrites that same map key by key
 * with the winning source, logging a warning when a value that wins or loses came from the
 * environment.
 */
#include "config/kc_settings.hpp"

#include "base/log.hpp"

#include <cstdlib>

namespace qor::config {
namespace {

// Serves both the lookup of a variable's name and the reading of all variables, so the two cannot
// disagree.
constexpr std::pair<std::string_view, std::string_view> ENV_VARS[] = {
    {"host_url", "QOR_HOST_URL"},           {"token_url", "QOR_TOKEN_URL"},
    {"tvf_client_id", "QOR_TVF_CLIENT_ID"}, {"tvf_client_secret", "QOR_TVF_CLIENT_SECRET"},
    {"env_id", "QOR_EXEC_ENV_ID"},          {"env_name", "QOR_EXEC_ENV_NAME"},
    {"certificate", "QOR_CERTIFICATE"},     {"verify_ssl", "QOR_VERIFY_SSL"},
    {"allowed_roots", "QOR_ALLOWED_ROOTS"}};

// Empty texts count as absent throughout the merge.
bool present(const OptionalText& value) {
  return value && !value->empty();
}

// Only the command-line options count as "arg"; server is not named host_url.
OptionalText arg_value(const AgentSettings& args, std::string_view key) {
  if (key == "env_name") return args.env_name;
  if (key == "env_id") return args.env_id;
  if (key == "token_url") return args.token_url;
  if (key == "allowed_roots") return args.allowed_roots;
  return std::nullopt;
}

}  // namespace

MissingAgentSettingException::MissingAgentSettingException(std::string key)
    : std::runtime_error("[" + key + "] not found in CLI args, env vars, or config file."), key_(std::move(key)) {
}

OptionalText kc_value(const KcSettings& settings, std::string_view key) {
  const auto found = settings.find(key);
  return found != settings.end() ? found->second : std::nullopt;
}

OptionalText config_item(const ConfigItems& items, std::string_view key) {
  for (const auto& [name, value] : items) {
    if (name == key) return value;
  }
  return std::nullopt;
}

std::string_view kc_settings_env_var(std::string_view key) {
  for (const auto& [name, variable] : ENV_VARS) {
    if (name == key) return variable;
  }
  return {};
}

KcSettings parse_keycloak_env_vars() {
  KcSettings values;
  for (const auto& [key, variable] : ENV_VARS) {
    const char* value = std::getenv(std::string(variable).c_str());
    // A variable set to an empty text is stored as such, and the merge later treats it like an
    // unset one.
    values[std::string(key)] = value ? OptionalText(value) : std::nullopt;
  }
  return values;
}

KcSettings& merge_settings_and_env_vars(const ConfigItems& settings, KcSettings& env_vars, const AgentSettings& args) {
  for (const auto key_view : KC_SETTINGS_KEYS) {
    const std::string key(key_view);
    const OptionalText file = config_item(settings, key);
    const OptionalText arg = arg_value(args, key);
    // A reference into the result map: assigning to it records the winner, and a key missing from
    // the map is created here.
    OptionalText& env = env_vars[key];
    if (present(env) && present(arg)) {
      log::get()->warn(
          "Setting [{0}] was passed from both CLI args and env vars. Using  [{0}] setting from command line "
          "arguments. ",
          key);
      env = arg;
      continue;
    }
    // The environment value is already in place, so nothing is assigned.
    if (present(file) && present(env)) {
      log::get()->warn(
          "Setting [{0}] was passed from both config file and env vars. Using [{0}] setting from env vars. ", key);
      continue;
    }
    // From here at most one of the environment and the other sources has a value. The command line
    // beats the file without a warning.
    if (present(arg)) {
      env = arg;
    } else if (present(file)) {
      env = file;
    } else if (!present(env) && key != "certificate" && key != "verify_ssl" && key != "allowed_roots") {
      // Keys handled before this one stay merged in env_vars. The three keys excepted above may
      // end without a value.
      throw MissingAgentSettingException(key);
    }
  }
  return env_vars;
}

}  // namespace qor::config
