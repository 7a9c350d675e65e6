/*
 * Connects web requests to the enforcer held in the application's state. EnforcePolicy first runs
 * ValidateToken, which takes the bearer credentials from the header and has the enforcer
 * authenticate them, and then checks the policies. Refusals leave the guards as exceptions, and
 * iam_exception_handler turns an IamException into the JSON reply. The enforcer must be in place
 * before a guard is called.
 */
#include "iam/policy/web_guards.hpp"

#include "base/text.hpp"
#include "iam/policy/policy_errors.hpp"

#include <stdexcept>

namespace qor::iam {
namespace {

const PolicyEnforcement& enforcer_of(const WebRequest& request) {
  const auto& enforcer = request.app_state().policy_enforcer;
  if (!enforcer) throw std::logic_error("The application has no policy enforcer: initialize_policy_enforcer first.");
  return *enforcer;
}

// Keeps the key in the reply, as JSON null, when the error has no such text.
json::Json text_or_null(const std::optional<std::string>& text) {
  return text ? json::Json(*text) : json::Json(nullptr);
}

}  // namespace

std::shared_ptr<const PolicyEnforcement> initialize_policy_enforcer(WebApplication& application, std::string audience,
                                                                    std::map<std::string, std::string> settings,
                                                                    PolicyEnforcementOptions options) {
  settings["KEYCLOAK_AUDIENCE"] = std::move(audience);
  auto encoding = std::make_shared<const TokenEncoding>(nullptr, AuthConfig(settings));
  auto enforcer = std::make_shared<const PolicyEnforcement>(std::move(encoding), std::move(options));
  application.state.policy_enforcer = enforcer;
  // Both members share one enforcer, but the guards read only the one in the state; replacing this
  // one alone would not change what they enforce.
  application.policy_enforcer = enforcer;
  return enforcer;
}

std::optional<std::string> bearer_credentials(const WebRequest& request) {
  const auto authorization = request.header("Authorization");
  if (!authorization) return std::nullopt;
  // Trimming first means that a bare "Bearer " has no blank left and yields none, while " bearer
  // abc " splits at position 6 and yields "abc".
  const std::string_view value = text::trim(*authorization);
  const auto blank = value.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  if (text::to_lower(value.substr(0, blank)) != "bearer") return std::nullopt;
  const std::string_view credentials = text::trim(value.substr(blank + 1));
  if (credentials.empty()) return std::nullopt;
  return std::string(credentials);
}

AuthToken ValidateToken::operator()(const WebRequest& request) const {
  const PolicyEnforcement& enforcer = enforcer_of(request);
  auto credentials = bearer_credentials(request);
  if (!credentials) throw IamException(401, std::string(UNAUTHORIZED), "No token provided");
  const std::string& audience = enforcer.auth_config().KEYCLOAK_AUDIENCE;
  return enforcer.authenticate(std::move(credentials), nullptr,
                               audience.empty() ? std::vector<std::string>{} : std::vector<std::string>{audience});
}

AuthToken EnforcePolicy::operator()(const WebRequest& request) const {
  AuthToken token = ValidateToken{}(request);
  // A refusal arrives as an exception, so the result needs no test and the token is returned only
  // once a policy is met.
  enforcer_of(request).authorize(token, policies_);
  return token;
}

WebResponse iam_exception_handler(const IamException& error) {
  const json::Json body{{"status", error.status()},
                        {"title", text_or_null(error.title())},
                        {"detail", text_or_null(error.detail())},
                        {"type", ERROR_AUTHORIZATION}};
  return WebResponse{error.status(), {{"Content-Type", "application/json"}}, json::compact(body)};
}

}  // namespace qor::iam
