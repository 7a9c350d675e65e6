#pragma once
// The asset store's REST interface below "/asset_manager/api/v1" (reads for tokens holding the
// client role "qor:asset:view", changes for "qor:asset:manage") and its file area below
// "/assets" (open, as clients fetch files without a token). Errors are problem documents (see
// asset_problem.hpp); refusals of the guards are iam_exception_handler's.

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
  // Behind the guard of the method's role; turns AssetProblem into its answer.
  Handler guarded(const std::string& method, Operation operation) const;

  AssetStore& store_;
  const Identity& identity_;
  GitRepositories repositories_;
};

}  // namespace qor::sandbox
