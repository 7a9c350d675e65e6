#pragma once
// Request guards for a service's web framework, written against a small framework-neutral view
// of a request and a reply. A framework adapter implements WebRequest over its own request type
// and turns a WebResponse into its own reply; the guards look the enforcer up in the
// application's state, where initialize_policy_enforcer left it.

#include "iam/auth/auth_token.hpp"
#include "iam/auth/iam_exception.hpp"
#include "iam/policy/access_policy.hpp"
#include "iam/policy/policy_enforcement.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::iam {

struct ApplicationState {
  std::shared_ptr<const PolicyEnforcement> policy_enforcer;
};

// A web application as the guards see it.
struct WebApplication {
  ApplicationState state;
  std::shared_ptr<const PolicyEnforcement> policy_enforcer;
};

class WebRequest {
 public:
  virtual ~WebRequest() = default;
  // The first header of that name, compared without regard to case.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  virtual const ApplicationState& app_state() const = 0;
};

struct WebResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Makes an enforcer whose configuration has KEYCLOAK_AUDIENCE = audience (over the other named
// settings, which shadow the environment as in AuthConfig), stores it in the application's
// state and on the application, and returns it.
std::shared_ptr<const PolicyEnforcement> initialize_policy_enforcer(WebApplication& application, std::string audience,
                                                                    std::map<std::string, std::string> settings = {},
                                                                    PolicyEnforcementOptions options = {});

// The request's bearer credentials from its "Authorization" header; none without that header, with
// another scheme than "Bearer" (in any letter case) or without credentials.
std::optional<std::string> bearer_credentials(const WebRequest& request);

// The authenticated token of the request, checked with the enforcer's KEYCLOAK_AUDIENCE. Throws
// IamException 401 "Unauthorized" "No token provided" without bearer credentials, and what
// PolicyEnforcement::authenticate throws.
class ValidateToken {
 public:
  AuthToken operator()(const WebRequest& request) const;
};

// ValidateToken, then authorize with the policies; returns the token.
class EnforcePolicy {
 public:
  explicit EnforcePolicy(AccessPolicy policy) : policies_{std::move(policy)} {}
  explicit EnforcePolicy(std::vector<AccessPolicy> policies) : policies_(std::move(policies)) {}
  AuthToken operator()(const WebRequest& request) const;

  const std::vector<AccessPolicy>& policies() const { return policies_; }

 private:
  std::vector<AccessPolicy> policies_;
};

// The JSON reply of a refusal: the error's status and {"status", "title", "detail", "type":
// "error/authorization"}.
WebResponse iam_exception_handler(const IamException& error);

}  // namespace qor::iam
