#pragma once
// AgentSettings: the settings the agent session receives, and kc_settings, the identity
// settings of the chosen execution environment.

#include "config/constants.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::config {

using OptionalText = std::optional<std::string>;

// The kc_settings keys in their fixed order (the merge looks at them in this order). Beside the
// identity settings, "allowed_roots": the folders beyond the suite root folder that the server's
// file actions and downloads may reach, which an environment's section, the environment and the
// command line give with the same precedence.
inline constexpr std::array<std::string_view, 9> KC_SETTINGS_KEYS = {
    "host_url", "token_url",   "tvf_client_id", "tvf_client_secret", "env_id",
    "env_name", "certificate", "verify_ssl",    "allowed_roots"};

// kc_settings: key -> text; a key may hold no value.
using KcSettings = std::map<std::string, OptionalText, std::less<>>;

// The (key, value) pairs of one section of the INI configuration file, in order.
using ConfigItems = std::vector<std::pair<std::string, std::string>>;

struct AgentSettings {
  // One field per command-line option; texts whose default is "none" are optional.
  OptionalText server;
  int port = DEFAULT_TAVDRIVE_PORT;
  std::string driveExec{DEFAULT_TAVDRIVE_EXECUTABLE};
  std::string env_name;
  bool ssl = true;
  bool tvfgui = true;
  bool debug = false;
  bool starttvf = true;
  bool designMode = false;
  std::string suiteRootFolder;
  OptionalText token;
  bool retryAuth = false;
  std::string config_file;
  // Named with -f or QOR_AGENT_CONFIG_FILE rather than the default: then it must be there.
  bool config_file_given = false;
  OptionalText env_id;
  OptionalText token_url;
  // Run one session without a window (--headless).
  bool headless = false;
  // --allowed-roots, also a kc_settings key: folders (separated as in PATH) that the server may
  // reach beside the suite root folder; "*" for every folder.
  OptionalText allowed_roots;
  // The arguments after "--", for the test tool's command line.
  std::vector<std::string> extraTvfArgs;

  // The kc_settings keys that are not options (token_url, env_id and env_name are above).
  OptionalText host_url;
  OptionalText tvf_client_id;
  OptionalText tvf_client_secret;
  OptionalText certificate;
  OptionalText verify_ssl;

  // Folds kc_settings in: each key present in the map replaces the field of the same name
  // (a key without value clears it; env_name becomes empty).
  void apply_kc_settings(const KcSettings& kc_settings);
};

}  // namespace qor::config
