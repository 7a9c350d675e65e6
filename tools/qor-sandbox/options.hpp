#pragma once
// The sandbox's command line:
//   qor-sandbox [--port N] [--bind ADDRESS] [--tls-dir DIR] [--state DIR] [--realm NAME]
//               [--client ID:SECRET[:ROLES]]... [--user NAME:PASSWORD]... [--space ID:NAME]...
//               [--signing-key FILE] [--token-lifetime SECONDS] [--refresh-token-lifetime SECONDS]
//               [--refresh-with-client-credentials] [--fault JSON]... [--seed FILE]...
//               [--agent-script FILE] [--agent-record FILE] [--agent-flags JSON]
//   qor-sandbox --make-tls DIR      writes a new CA and server certificate into DIR and ends
//
// --signing-key keeps the realm's signing key in FILE (made there when missing), so that the
// sandboxes of a test run share one instead of each making its own.
// ROLES are the client roles of the client's service account, separated by "," (for example
// "qor:asset:view"), or "none"; without them it holds "qor:asset:view" and "qor:asset:manage".

#include "sandbox.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::sandbox {

struct Options {
  unsigned short port = 0;
  std::string bind_address = "127.0.0.1";
  std::optional<std::filesystem::path> tls_dir;
  std::optional<std::filesystem::path> make_tls_dir;
  SandboxSettings settings;
  bool help = false;
};

// Throws std::invalid_argument with a message for the user.
Options parse_options(const std::vector<std::string>& arguments);

extern const char* const USAGE;

}  // namespace qor::sandbox
