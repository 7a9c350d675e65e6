#pragma once
// The sandbox's services behind one entry point: control requests below "/_sandbox/" first,
// then failures on demand, then the routes of each area; every served request is logged.

#include "agent_socket.hpp"
#include "faults.hpp"
#include "identity.hpp"
#include "request_log.hpp"
#include "router.hpp"
#include "spaces.hpp"

#include <filesystem>
#include <optional>

namespace qor::sandbox {

struct SandboxSettings {
  IdentitySettings identity;
  std::vector<Space> spaces;
  std::vector<FaultRule> faults;
  std::optional<std::filesystem::path> state_dir;
  std::optional<std::filesystem::path> ca_file;  // the CA clients must trust, when serving TLS
  AgentSocketSettings agent_socket;
};

class Sandbox {
 public:
  explicit Sandbox(SandboxSettings settings);
  void set_base_url(std::string base_url);
  Response handle(const Request& request);

  Identity& identity() { return identity_; }
  Faults& faults() { return faults_; }
  RequestLog& request_log() { return log_; }
  AgentSocket& agent_socket() { return agent_socket_; }

 private:
  void register_control_routes();

  SandboxSettings settings_;
  std::string base_url_;
  Identity identity_;
  Spaces spaces_;
  Faults faults_;
  RequestLog log_;
  Router router_;
  Router control_;
  AgentSocket agent_socket_;
};

}  // namespace qor::sandbox
