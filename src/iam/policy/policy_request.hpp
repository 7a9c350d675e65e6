#pragma once
// The requests of the access policy enforcement to the identity service and the list service:
// a GET with the token as bearer, a JSON reply.

#include "base/json_text.hpp"
#include "iam/auth/http_client.hpp"

#include <string>

namespace qor::iam {

// Headers "Content-Type: application/json" and "Authorization: Bearer {token}", time limit
// "POLICY_ENFORCEMENT_HTTP_TIMEOUT" seconds (read now; 20 when absent). A status outside 2xx is
// an error (utils::HttpError); every failure is logged as "Error getting url: {url}" with its
// trace and passed on.
json::Json get_json_as_bearer(HttpClient& client, const std::string& url, const std::string& token);

}  // namespace qor::iam
