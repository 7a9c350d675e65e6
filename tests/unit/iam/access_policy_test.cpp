// Role-based decisions: policies, their modes and audiences, and authorize over several policies.
#include "iam/policy/access_policy.hpp"
#include "iam/auth/iam_exception.hpp"
#include "iam/policy/policy_enforcement.hpp"
#include "iam/policy/policy_errors.hpp"
#include "realm_keys.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace {

using roles::ClientRole;

// Builds the token from claims directly, without loading or decoding anything. The client roles
// are filed under "qor" alone, so a token made here can never meet a demand for another client's
// role, and "alice" is the name the log lines further down are searched for.
AuthToken token_with(std::vector<std::string> client_roles, std::vector<std::string> realm_roles = {}) {
  return AuthToken({.preferred_username = "alice",
                    .iss = test::ISSUER,
                    .resource_access = {{"qor", {{"roles", client_roles}}}},
                    .realm_access = {{"roles", realm_roles}}});
}

// "granted", or the refusal's status and detail.
std::string decision(const AuthToken& token, const std::vector<AccessPolicy>& policies) {
  // The token is handed over already decoded, so only the policies decide the outcome here.
  const PolicyEnforcement enforcer(std::make_shared<const TokenEncoding>(nullptr, test::trusting_config()));
  try {
    // A plain false gets a text of its own. No test expects it, so an authorize() that returned
    // false instead of throwing would fail whichever case it came from.
    return enforcer.authorize(token, policies) ? "granted" : "false";
  } catch (const IamException& error) {
    // Status 403 with the detail "Access denied" becomes "403 Access denied". A refusal without a
    // detail would leave the status and a trailing space.
    return std::to_string(error.status()) + " " + error.detail().value_or("");
  }
}

TEST(AccessPolicy, AllNeedsEveryRoleOneNeedsAny) {
  const std::vector<std::string> view_and_manage{"qor:asset:view", "qor:asset:manage"};
  const struct {
    RbacMode mode;
    std::vector<std::string> held;
    std::string expected;
  } cases[] = {
      {RbacMode::ALL, {"qor:asset:view"}, "403 Access denied"},
      {RbacMode::ALL, {"qor:asset:view", "qor:asset:manage"}, "granted"},
      {RbacMode::ALL, {}, "403 Access denied"},
      {RbacMode::ONE, {"qor:asset:view"}, "granted"},
      {RbacMode::ONE, {"qor:asset:manage", "qor:spaces:view"}, "granted"},
      {RbacMode::ONE, {"qor:spaces:view"}, "403 Access denied"},
  };
  for (const auto& c : cases) {
    // Both roles are demanded in every row and only the mode and the held roles vary. Holding just
    // "qor:asset:view" is refused under ALL and granted under ONE, and an unrelated extra role
    // does no harm.
    const AccessPolicy policy({{"qor", view_and_manage}}, {}, c.mode);
    EXPECT_EQ(decision(token_with(c.held), {policy}), c.expected) << value(c.mode) << " " << c.held.size();
  }
}

TEST(AccessPolicy, RealmRolesCountLikeClientRoles) {
  const AccessPolicy admins({}, {"qor:admin"});
  EXPECT_EQ(decision(token_with({}, {"qor:admin"}), {admins}), "granted");
  // The right role name in the wrong place does not count: "qor:admin" is held as a client role of
  // "qor", while the policy asks for it among the realm roles.
  EXPECT_EQ(decision(token_with({"qor:admin"}, {"qor:user"}), {admins}), "403 Access denied");
  // With no mode given, both halves have to be met. The token with only the client role is refused
  // two lines down because "qor:user" is missing from its realm roles.
  const AccessPolicy mixed({{"qor", {"qor:asset:view"}}}, {"qor:user"});
  EXPECT_EQ(decision(token_with({"qor:asset:view"}, {"qor:user"}), {mixed}), "granted");
  EXPECT_EQ(decision(token_with({"qor:asset:view"}), {mixed}), "403 Access denied");
  // A policy without any demands refuses; it does not let everybody in.
  EXPECT_EQ(decision(token_with({"qor:asset:view"}), {AccessPolicy()}), "403 Access denied");  // demands nothing
}

TEST(AccessPolicy, PoliciesAreTriedInOrderAndTheLastRefusalIsRaised) {
  const AccessPolicy managers = AccessPolicy::require_client_role(ClientRole::ASSET_MANAGE);
  const AccessPolicy admins({}, {"qor:admin"});
  // The first policy refuses this token and the second grants it, so one refusal must not end the
  // search.
  EXPECT_EQ(decision(token_with({}, {"qor:admin"}), {managers, admins}), "granted");
  // Created after the granted decision, so that the lines looked for belong to the refused one.
  // Each policy that fails logs its own missing roles, although the caller sees a single refusal.
  qor::test::LogCapture log;
  EXPECT_EQ(decision(token_with({"qor:asset:view"}), {managers, admins}), "403 Access denied");
  EXPECT_TRUE(log.contains("User(username='alice') missing required roles: ['qor:asset:manage']."));
  EXPECT_TRUE(log.contains("User(username='alice') missing required roles: ['qor:admin']."));
  // An empty list grants nothing either, and it is told apart from a failed policy by status 401
  // and its own text.
  EXPECT_EQ(decision(token_with({"qor:asset:view"}), {}), "401 Insufficient permissions.");
}

TEST(AccessPolicy, ClientRolesGoUnderTheirOwnClient) {
  // Four roles go in and three clients come out, because ASSET_VIEW is given twice and kept once.
  // The client cannot be read off the front of the role name: "hosted_ee:ee:view" belongs under
  // "hosted_ee:service:provisioner".
  const AccessPolicy policy = AccessPolicy::all_client_roles(
      {ClientRole::ASSET_VIEW, ClientRole::GENERATOR_CONTEXT_VIEW, ClientRole::ASSET_VIEW, ClientRole::HOSTED_EE_VIEW});
  EXPECT_EQ(policy.resource_access(), (ClientRoles{{"qor", {"qor:asset:view"}},
                                                   {"generator", {"generator:context:view"}},
                                                   {"hosted_ee:service:provisioner", {"hosted_ee:ee:view"}}}));
  EXPECT_EQ(policy.audience(), std::vector<std::string>{"qor"});
  // The realm roles are written even when empty, as an empty list. The mode is not part of the
  // dictionary, so whoever reads it back with from_dict() has to pass the mode separately.
  EXPECT_EQ(policy.to_dict(), (json::Json{{"resource_access",
                                           {{"qor", {{"roles", {"qor:asset:view"}}}},
                                            {"generator", {{"roles", {"generator:context:view"}}}},
                                            {"hosted_ee:service:provisioner", {{"roles", {"hosted_ee:ee:view"}}}}}},
                                          {"realm_access", {{"roles", json::Json::array()}}},
                                          {"audience", {"qor"}}}));
}

TEST(AccessPolicy, TheAudienceIsGivenOrTakenFromTheFirstQorClient) {
  EXPECT_EQ(AccessPolicy(ClientRoles{{"generator", {"generator:context:view"}}}).audience(), std::nullopt);
  // The match is looser than equality with "qor", and the clients are tried in the order given.
  // Sorted by name, "qor" would come before "qor_extra" and the answer would differ.
  EXPECT_EQ(AccessPolicy({{"generator", {"x"}}, {"qor_extra", {"y"}}, {"qor", {"z"}}}).audience(),
            std::vector<std::string>{"qor_extra"});
  // An audience that is given wins over the one the "qor" client would supply.
  EXPECT_EQ(AccessPolicy({{"qor", {"z"}}}, {}, RbacMode::ALL, std::vector<std::string>{"generator"}).audience(),
            std::vector<std::string>{"generator"});

  // Shaped like the claims of a token, with both audience keys present: "aud" wins and its single
  // string becomes a list of one. The repeated "qor:user" collapses to one realm role.
  const json::Json claims_like{{"resource_access", {{"generator", {{"roles", {"generator:context:view"}}}}}},
                               {"realm_access", {{"roles", {"qor:user", "qor:user"}}}},
                               {"aud", "generator"},
                               {"audience", "ignored"}};
  const AccessPolicy from_claims = AccessPolicy::from_dict(claims_like, rbac_mode_from("one"));
  EXPECT_EQ(from_claims.audience(), std::vector<std::string>{"generator"});
  EXPECT_EQ(from_claims.realm_roles(), std::vector<std::string>{"qor:user"});
  EXPECT_EQ(from_claims.mode(), RbacMode::ONE);
  EXPECT_EQ(AccessPolicy::from_dict({{"audience", {"a", "b"}}}).audience(), (std::vector<std::string>{"a", "b"}));
  // The roles have to sit in a map under "roles"; a bare string is refused and not taken as a
  // single role.
  EXPECT_THROW(AccessPolicy::from_dict({{"realm_access", "qor:user"}}), std::invalid_argument);
  EXPECT_THROW(rbac_mode_from("SOME"), std::invalid_argument);
}

TEST(AccessPolicy, AudienceFromSpecAddsEveryPolicysAudienceToQor) {
  using Audiences = std::variant<std::string, std::set<std::string>>;
  // Its only client is "generator", so this policy has no audience and adds nothing to the result
  // below.
  const AccessPolicy none(ClientRoles{{"generator", {"x"}}});
  const AccessPolicy qor = AccessPolicy::require_client_role(ClientRole::ASSET_VIEW);
  const AccessPolicy generator({}, {}, RbacMode::ALL, std::vector<std::string>{"generator"});
  // "qor" is there even without policies. One distinct audience comes back as a plain string, and
  // only two or more come back as a set, so callers have to handle both forms of the variant.
  EXPECT_EQ(PolicyEnforcement::audience_from_spec({}), Audiences("qor"));
  EXPECT_EQ(PolicyEnforcement::audience_from_spec({none, qor}), Audiences("qor"));
  EXPECT_EQ(PolicyEnforcement::audience_from_spec({qor, generator}),
            Audiences(std::set<std::string>{"qor", "generator"}));
}

}  // namespace
}  // namespace qor::iam
