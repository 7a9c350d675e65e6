// The request guards and the refusal reply, over a minimal request type of a test "framework".
#include "iam/policy/web_guards.hpp"
#include "iam/auth/jwt.hpp"
#include "iam/policy/policy_errors.hpp"
#include "realm_keys.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace {

// Gives the guards the two things they read from a request: its headers and the state of the
// application. It keeps a reference to the application, which therefore has to outlive the
// request.
class TestRequest : public WebRequest {
 public:
  TestRequest(const WebApplication& application, std::vector<std::pair<std::string, std::string>> headers)
      : application_(application), headers_(std::move(headers)) {}
  // The first header whose name matches is returned, whatever its case; later ones of the same
  // name are not looked at.
  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [key, value] : headers_) {
      if (text_equal(key, name)) return value;
    }
    return std::nullopt;
  }
  const ApplicationState& app_state() const override { return application_.state; }

 private:
  static bool text_equal(std::string_view a, std::string_view b) {
    // With both ends given, std::equal also compares the lengths, so a name that is only the
    // beginning of another does not match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(x) == std::tolower(y); });
  }
  const WebApplication& application_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// An application with a real enforcer. The settings hold the public half of the key that signs the
// test tokens, so the guards check real signatures.
WebApplication realm_application() {
  WebApplication application;
  initialize_policy_enforcer(application, "qor",
                             {{"KEYCLOAK_BASE_URL", "http://kc:4652/auth"},
                              {"KEYCLOAK_REALM", "qor"},
                              {"KEYCLOAK_JWT_ISSUER", test::ISSUER},
                              {"KEYCLOAK_PUBLIC_KEY", test::realm_key().public_pem()}});
  return application;
}

// The guard's token's user name, or the refusal as the client would receive it.
std::string answer(const std::function<AuthToken(const WebRequest&)>& guard, const WebApplication& application,
                   std::vector<std::pair<std::string, std::string>> headers) {
  try {
    // The temporary request lives until the end of this expression, so the guard can use it
    // throughout its call.
    return guard(TestRequest(application, std::move(headers))).username();
  } catch (const IamException& error) {
    // Going through the handler lets one comparison cover both status and body. Exceptions that
    // are not an IamException pass on to the test.
    const WebResponse reply = iam_exception_handler(error);
    return std::to_string(reply.status) + " " + reply.body;
  }
}

TEST(WebGuards, InitializationLeavesTheEnforcerInTheApplication) {
  const WebApplication application = realm_application();
  // ASSERT rather than EXPECT, because the pointer is followed below.
  ASSERT_TRUE(application.state.policy_enforcer);
  // Both members must hold the same enforcer, not two built from the same settings.
  EXPECT_EQ(application.state.policy_enforcer, application.policy_enforcer);
  EXPECT_EQ(application.policy_enforcer->auth_config().KEYCLOAK_AUDIENCE, "qor");
  // An application that was not initialized is a mistake in the setup, so the guard throws
  // std::logic_error and not a refusal meant for the client.
  EXPECT_THROW(ValidateToken{}(TestRequest(WebApplication{}, {})), std::logic_error);
}

TEST(WebGuards, ValidateTokenWantsALiveBearerTokenForTheAudience) {
  const WebApplication application = realm_application();
  const std::string token = create_rs256_token(test::realm_token("alice"));
  TokenDraft for_generator = test::realm_token();
  // Signature, issuer and times are fine; only the audience is another one.
  for_generator.audience = "generator";
  const std::string no_token =
      R"(401 {"status":401,"title":"Unauthorized","detail":"No token provided","type":"error/authorization"})";
  const std::string invalid =
      R"(401 {"status":401,"title":"Authentication Failure","detail":"token is invalid","type":"error/authorization"})";
  // The line between the two refusals: another scheme, a bare token or nothing after "Bearer"
  // counts as no token, while any text after it is decoded and can be invalid. The scheme is
  // matched without regard to case, so "bEARER" works here although get_token_from_header would
  // not find its "earer".
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;
  } cases[] = {
      {{}, no_token},
      {{{"Authorization", "Basic YTpi"}}, no_token},
      {{{"Authorization", "Bearer"}}, no_token},
      {{{"Authorization", "Bearer "}}, no_token},
      {{{"Authorization", token}}, no_token},
      {{{"Authorization", "Bearer " + token}}, "alice"},
      {{{"authorization", "bEARER " + token}}, "alice"},
      {{{"Authorization", "Bearer x.y.z"}}, invalid},
      {{{"Authorization", "Bearer " + create_rs256_token(for_generator)}}, invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(ValidateToken{}, application, c.headers), c.expected);
}

TEST(WebGuards, EnforcePolicyRefusesATokenWithoutTheRoles) {
  const WebApplication application = realm_application();
  TokenDraft viewer = test::realm_token("viewer");
  // Client roles are listed under the name of the client, here the "qor" that the application was
  // set up with.
  viewer.resource_access = {{"qor", {{"roles", {"qor:asset:view"}}}}};
  const std::string header = "Bearer " + create_rs256_token(viewer);
  // Both guards see the same token, so the different answers come from the required role alone.
  const EnforcePolicy view(AccessPolicy::require_client_role(roles::ClientRole::ASSET_VIEW));
  const EnforcePolicy manage(AccessPolicy::require_client_role(roles::ClientRole::ASSET_MANAGE));
  EXPECT_EQ(answer(view, application, {{"Authorization", header}}), "viewer");
  // A valid token without the role gives 403: the user is known but not allowed.
  EXPECT_EQ(answer(manage, application, {{"Authorization", header}}),
            R"(403 {"status":403,"title":"Forbidden","detail":"Access denied","type":"error/authorization"})");
  // Without a token the same guard answers 401, so the token is required before the policy is
  // applied.
  EXPECT_EQ(answer(manage, application, {}),
            R"(401 {"status":401,"title":"Unauthorized","detail":"No token provided","type":"error/authorization"})");
}

TEST(WebGuards, TheRefusalReplyIsJsonWithTheErrorsStatus) {
  // With nothing set the error still gives a complete reply: status 400, and title and detail stay
  // in the body as null instead of being left out.
  const WebResponse reply = iam_exception_handler(IamException());
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
  EXPECT_EQ(reply.body, R"({"status":400,"title":null,"detail":null,"type":"error/authorization"})");
}

}  // namespace
}  // namespace qor::iam
