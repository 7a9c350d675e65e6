#pragma once
// The sandbox's services behind one entry point: control requests below "/_sandbox/" first,
// then failures on demand, then the routes of each area (identity, spaces, the asset store's REST
// interface and its file area); every served request is logged. The asset store keeps its data
// below STATE/asset_store, or below a temporary folder made at its first use and removed when
// the sandbox ends normally.

#include "agent_socket.hpp"
#include "asset_api.hpp"
#include "asset_store.hpp"
#include "faults.hpp"
#include "hold_gate.hpp"
#include "identity.hpp"
#include "request_log.hpp"
#include "router.hpp"
#include "spaces.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace qor::sandbox {

struct SandboxSettings {
  IdentitySettings identity;
  std::vector<Space> spaces;
  std::vector<FaultRule> faults;
  std::optional<std::filesystem::path> state_dir;  // none: a temporary folder, removed at the end
  std::optional<std::filesystem::path> ca_file;    // the CA clients must trust, when serving TLS
  std::vector<std::filesystem::path> seed_files;   // assets to seed at start (asset_seed.hpp)
  AgentSocketSettings agent_socket;
};

class Sandbox {
 public:
  explicit Sandbox(SandboxSettings settings);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  void set_base_url(std::string base_url);
  Response handle(const Request& request);

  Identity& identity() { return identity_; }
  Faults& faults() { return faults_; }
  RequestLog& request_log() { return log_; }
  AgentSocket& agent_socket() { return agent_socket_; }
  AssetStore& asset_store() { return *asset_store_; }
  Holds& holds() { return holds_; }

 private:
  void register_control_routes();
  // Seeds the assets of the files; an asset already stored (a kept state folder) is left as it is.
  void seed_from_files();
  Response route(const Request& request);

  SandboxSettings settings_;
  std::string base_url_;
  Identity identity_;
  Spaces spaces_;
  std::optional<std::filesystem::path> temporary_state_;
  std::unique_ptr<AssetStore> asset_store_;
  std::unique_ptr<AssetApi> asset_api_;
  Faults faults_;
  Holds holds_;
  RequestLog log_;
  Router router_;
  Router control_;
  AgentSocket agent_socket_;
};

}  // namespace qor::sandbox
