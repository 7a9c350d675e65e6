#pragma once
// The asset store's REST interface below "/asset_manager/api/v1" (for holders of a live access
// token of the sandbox) and its file area below "/assets" (open, as clients fetch files without
// a token). Errors are problem documents (see asset_problem.hpp).

#include "asset_store.hpp"
#include "identity.hpp"
#include "repositories.hpp"
#include "router.hpp"

namespace qor::sandbox {

inline constexpr std::string_view ASSET_API_PREFIX = "/asset_manager/api/v1";
inline constexpr std::string_view ASSET_FILES_PREFIX = "/assets/";

class AssetApi {
 public:
  AssetApi(AssetStore& store, const Identity& identity) : store_(store), identity_(identity) {}
  void register_routes(Router& router);

  // GET "/assets/ASSET/VERSION/files/PATH": the stored file, streamed from disk.
  Response serve_file(const Request& request) const;

 private:
  using Operation = std::function<Response(const Request&, const PathParams&, const std::string& user)>;
  // Checks the bearer token and turns AssetProblem into its answer.
  Handler guarded(Operation operation) const;

  AssetStore& store_;
  const Identity& identity_;
  GitRepositories repositories_;
};

}  // namespace qor::sandbox
