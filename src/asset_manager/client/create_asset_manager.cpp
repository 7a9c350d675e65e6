/*
 * Maps a login's few options onto an AssetManagerConfig and builds the manager from it.
 */
#include "asset_manager/client/create_asset_manager.hpp"

namespace qor::assets {

std::shared_ptr<AssetManager> create_asset_manager(std::string server, bool ssl, bool verify_ssl,
                                                   std::optional<std::string> certificate,
                                                   std::optional<std::string> token,
                                                   std::shared_ptr<iam::TokenManager> token_manager) {
  AssetManagerConfig config(std::move(server), ssl ? "https" : "http", std::move(token));
  // Set as fields after construction, because passing them to the constructor would mean repeating
  // the defaults of the timeouts and retries that precede them.
  config.verify_ssl_cert = verify_ssl;
  config.ssl_certificate = std::move(certificate);
  config.token_manager = std::move(token_manager);
  return std::make_shared<AssetManager>(std::move(config));
}

}  // namespace qor::assets
