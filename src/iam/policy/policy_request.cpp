/*
 * Fetches JSON with a bearer token over a client the caller supplies, with transport, status and
 * parse failures all leaving by the same logged path.
 */
#include "iam/policy/policy_request.hpp"

#include "base/log.hpp"
#include "utils/http_error.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace qor::iam {
namespace {

Seconds request_timeout() {
  // The whole text must be a positive number: "2.5" counts, while "", "20s", "0" and "-1" fall
  // back to 20 seconds.
  if (const char* text = std::getenv("POLICY_ENFORCEMENT_HTTP_TIMEOUT")) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end != text && *end == '\0' && seconds > 0) return Seconds(seconds);
  }
  return Seconds(20);
}

}  // namespace

json::Json get_json_as_bearer(HttpClient& client, const std::string& url, const std::string& token) {
  try {
    RequestOptions request;
    request.headers.set("Content-Type", "application/json").set("Authorization", "Bearer " + token);
    request.timeout = request_timeout();
    const HttpResponse response = client.get(url, std::move(request));
    // Thrown inside the try, so that a refused request is logged before it reaches the caller.
    if (response.status_code < 200 || response.status_code >= 300) throw utils::HttpError(response);
    return json::Json::parse(response.body);
  } catch (const std::exception&) {
    log::with_trace(*log::get(), log::Level::err, fmt::format("Error getting url: {}", url));
    throw;
  }
}

}  // namespace qor::iam
