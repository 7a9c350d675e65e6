/*
 * Chooses how a session's asset store client authenticates: by the fixed token of the settings,
 * else by a token manager, which is created here when the caller passes none.
 */
#include "agent/session_asset_manager.hpp"

#include "agent/authenticator.hpp"
#include "asset_manager/client/create_asset_manager.hpp"
#include "config/verify_ssl.hpp"

namespace qor::agent {

std::shared_ptr<assets::AssetManager> create_session_asset_manager(const config::AgentSettings& settings,
                                                                   std::shared_ptr<iam::TokenManager> token_manager) {
  const bool verify = config::verify_ssl_enabled(settings.verify_ssl);
  // An empty token counts as none. A fixed token wins over a token manager passed in, which then
  // goes unused.
  if (settings.token && !settings.token->empty()) {
    return assets::create_asset_manager(settings.server.value_or(""), settings.ssl, verify, settings.certificate,
                                        *settings.token);
  }
  return assets::create_asset_manager(settings.server.value_or(""), settings.ssl, verify, settings.certificate,
                                      std::nullopt,
                                      token_manager ? std::move(token_manager) : create_token_manager(settings));
}

}  // namespace qor::agent
