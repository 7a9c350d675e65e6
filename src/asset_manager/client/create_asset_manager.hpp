#pragma once
// The asset manager of a login, configured the same way by the main window and the headless run.

#include "asset_manager/client/asset_manager.hpp"

#include <memory>
#include <optional>
#include <string>

namespace qor::iam {
class TokenManager;
}

namespace qor::assets {

// An AssetManager for the server `server` (host and optional port) over "https" when ssl is set,
// else "http", with the TLS settings, a fixed token and/or a token manager; every other setting
// keeps its default. Throws utils::SslError for a bad certificate text.
std::shared_ptr<AssetManager> create_asset_manager(std::string server, bool ssl, bool verify_ssl = true,
                                                   std::optional<std::string> certificate = std::nullopt,
                                                   std::optional<std::string> token = std::nullopt,
                                                   std::shared_ptr<iam::TokenManager> token_manager = nullptr);

}  // namespace qor::assets
