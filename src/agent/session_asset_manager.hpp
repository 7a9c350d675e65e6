#pragma once
// The asset store client of a session's settings, as the main window builds it at login: the
// headless run and the qor-suites command line take it from here.

#include "asset_manager/client/asset_manager.hpp"
#include "config/agent_settings.hpp"

#include <memory>

namespace qor::iam {
class TokenManager;
}

namespace qor::agent {

// The settings' server and TLS settings, with the given token manager, else one of its own for
// the client credentials (a fixed --token is used as it is). Throws std::invalid_argument without
// a token URL or client id, utils::SslError for a bad certificate text.
std::shared_ptr<assets::AssetManager> create_session_asset_manager(
    const config::AgentSettings& settings, std::shared_ptr<iam::TokenManager> token_manager = nullptr);

}  // namespace qor::agent
