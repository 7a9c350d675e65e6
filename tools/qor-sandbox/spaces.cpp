/*
 * Builds the list afresh for each request; the handler captures this, so the Spaces object must
 * outlive the router's use of it.
 */
#include "spaces.hpp"

namespace qor::sandbox {

void Spaces::register_routes(Router& router) {
  router.add("GET", "/spaces/api/v1/spaces",
             identity_.guarded(iam::ValidateToken{}, [this](const Request&, const PathParams&, const iam::AuthToken&) {
               // With no spaces the answer is [], not null.
               json::Json list = json::Json::array();
               for (const auto& space : spaces_)
                 list.push_back({{"id", space.id}, {"name", space.name}, {"description", ""}});
               return Response::json(200, list);
             }));
}

}  // namespace qor::sandbox
