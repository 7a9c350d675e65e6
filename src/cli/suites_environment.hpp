#pragma once
// Where a qor-suites command works: the execution environment as the headless run assembles it
// (INI section, QOR_* variables, command line), its asset store client and token, the space and
// the suite root folder, with the window's settings filling in what the command line leaves
// open. The window's settings file is only read.

#include "asset_manager/client/asset_manager.hpp"
#include "config/agent_settings.hpp"
#include "config/persistent_data.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::iam {
class TokenManager;
}

namespace qor::cli {

struct Space {
  std::string id;
  std::string name;
};

class SuitesEnvironment {
 public:
  // Throws SettingsUnusable when the settings cannot make a connection (no server, no section
  // that fits, a missing client id or token URL, an unreadable INI file).
  SuitesEnvironment(const config::AgentSettings& command_line, config::PersistentData window_settings);

  const config::AgentSettings& settings() const { return settings_; }
  const std::shared_ptr<assets::AssetManager>& asset_manager() const { return asset_manager_; }

  // The spaces the client may use, name and id in the server's order. Throws CommandFailed
  // "Failed to fetch Spaces: ..." as the login frame words it.
  std::vector<std::pair<std::string, std::string>> spaces() const;

  // The space named or numbered by `wanted` among spaces(); without it the space last entered
  // from this environment in the window, else the window's space (no request). Throws
  // CommandFailed for a space the server does not offer.
  Space space(const std::optional<std::string>& wanted) const;

  // --suite-root-folder (or TAVDRIVE_SUITE_ROOT), else the window's folder for the space, else
  // its folder for the shared space. Throws SettingsUnusable when there is none, CommandFailed
  // when it is no folder or a run folder.
  std::filesystem::path suite_root_folder(const Space& space) const;

 private:
  std::string access_token() const;

  config::AgentSettings settings_;
  config::PersistentData window_;
  std::shared_ptr<iam::TokenManager> token_manager_;  // none with a fixed token
  std::shared_ptr<assets::AssetManager> asset_manager_;
};

}  // namespace qor::cli
