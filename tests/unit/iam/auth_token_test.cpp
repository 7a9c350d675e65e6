// The access-token model: loading claim maps (and what a bad map is told), the role flags and
// predicates, equality and hashing, and the written forms.
#include "iam/auth/auth_token.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

namespace qor::iam {
namespace {

// A complete, valid claim map whose lifetime is 900 seconds. The tests change one thing in a fresh
// copy, so a refusal can be put down to that change.
FieldValue claims(FieldValue realm_roles = FieldValue::array()) {
  return FieldValue{{"iat", 1700000000},
                    {"exp", 1700000900},
                    {"iss", "http://kc/realms/qor"},
                    {"sub", "u-1"},
                    {"aud", FieldValue::array({"qor"})},
                    {"azp", "qor:user_agent:web"},
                    {"jti", "j-1"},
                    {"preferred_username", "alice"},
                    {"realm_access", {{"roles", std::move(realm_roles)}}},
                    {"groups", {"g-1", "g-2"}}};
}

// The field names of the ValidationError, or "loaded".
std::string refusal_of(const FieldValue& map) {
  try {
    AuthToken::load(map);
    return "loaded";
  } catch (const ValidationError& error) {
    std::string fields;
    // The names come out in the order of the message map, which is alphabetical in the two-claim
    // case below even though the claims are removed the other way round.
    for (const auto& [field, messages] : error.messages()) fields += (fields.empty() ? "" : ",") + field;
    return fields;
  }
}

TEST(AuthToken, FlagsComeFromTheRealmRoles) {
  // The flags are not exclusive: an agent that also has the service account role is both. The
  // viewer role sets no flag of its own and still makes the holder human, whereas a token without
  // roles is not human.
  const struct {
    FieldValue roles;
    bool is_service, is_api_client, is_agent, has_user_role, is_admin, is_human;
  } cases[] = {
      {{"realm_role:qor:service_account"}, true, false, false, false, false, false},
      {{"realm_role:qor:qor_agent", "realm_role:qor:service_account"}, true, false, true, false, false, false},
      {{"realm_role:qor:api_client"}, false, true, false, false, false, false},
      {{"qor:admin"}, false, false, false, false, true, true},
      {{"qor:user"}, false, false, false, true, false, true},
      {{"qor:viewer"}, false, false, false, false, false, true},
      {FieldValue::array(), false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const AuthToken token = AuthToken::load(claims(c.roles));
    EXPECT_EQ(token.is_service(), c.is_service) << c.roles;
    EXPECT_EQ(token.is_api_client(), c.is_api_client) << c.roles;
    EXPECT_EQ(token.is_agent(), c.is_agent) << c.roles;
    EXPECT_EQ(token.has_user_role(), c.has_user_role) << c.roles;
    EXPECT_EQ(token.is_admin(), c.is_admin) << c.roles;
    EXPECT_EQ(token.is_human(), c.is_human) << c.roles;
  }
}

TEST(AuthToken, LoadingKeepsTheKnownClaimsAndTheirAliases) {
  FieldValue map = claims();
  // Neither claim is part of the model, so both are dropped without an error. The model's own
  // field is "scopes", and a "scope" claim does not fill it, as the empty string at the end shows.
  map["typ"] = "Bearer";
  map["scope"] = "openid";
  const AuthToken token = AuthToken::load(map);
  EXPECT_EQ(token.username(), "alice");
  EXPECT_EQ(token.preferred_username(), "alice");
  EXPECT_EQ(token.issue_time(), 1700000000);
  EXPECT_EQ(token.audience(), FieldValue::array({"qor"}));
  EXPECT_EQ(token.jwt_id(), "j-1");
  // A missing claim loads as an empty map, not as null.
  EXPECT_EQ(token.resource_access(), FieldValue::object());
  // The groups come first, in their own order, and the subject last.
  EXPECT_EQ(token.principals(), (std::vector<std::string>{"g-1", "g-2", "u-1"}));
  EXPECT_TRUE(token.has_principal_id("g-2"));
  EXPECT_FALSE(token.has_principal_id());
  const FieldValue dumped = token.dump();
  EXPECT_FALSE(dumped.contains("typ"));
  EXPECT_FALSE(dumped.contains("scope"));
  EXPECT_EQ(dumped["scopes"], "");
}

TEST(AuthToken, ABadClaimMapNamesEveryBadClaim) {
  // Both helpers start from a new claims() map, so no case sees the changes of another.
  const auto without = [](std::initializer_list<const char*> names) {
    FieldValue map = claims();
    for (const char* name : names) map.erase(name);
    return map;
  };
  const auto with = [](const char* name, FieldValue value) {
    FieldValue map = claims();
    map[name] = std::move(value);
    return map;
  };
  EXPECT_EQ(refusal_of(claims()), "loaded");
  EXPECT_EQ(refusal_of(without({"aud"})), "aud");
  // Loading does not stop at the first bad claim; both are reported together.
  EXPECT_EQ(refusal_of(without({"preferred_username", "aud"})), "aud,preferred_username");
  EXPECT_EQ(refusal_of(without({"jti", "groups", "realm_access"})), "loaded");  // optional
  EXPECT_EQ(refusal_of(with("exp", "soon")), "exp");
  // A float passes when its value is whole. The 1.5 below is refused and not cut down to 1.
  EXPECT_EQ(refusal_of(with("exp", 1700000900.0)), "loaded");
  EXPECT_EQ(refusal_of(with("iat", 1.5)), "iat");
  // Numbers are not turned into text for a string claim, and a null in the next case is as bad as
  // a wrong type.
  EXPECT_EQ(refusal_of(with("sub", 42)), "sub");
  EXPECT_EQ(refusal_of(with("azp", nullptr)), "azp");
  EXPECT_EQ(refusal_of(with("groups", "g-1")), "groups");
  // A single role still has to be in a list. In the case after it the list itself is fine but
  // lacks the map with "roles" around it.
  EXPECT_EQ(refusal_of(with("realm_access", {{"roles", "qor:admin"}})), "realm_access");
  EXPECT_EQ(refusal_of(with("resource_access", {{"qor", {"qor:asset:view"}}})), "resource_access");
  // When the input is no map at all there is no claim to blame, so the error is filed under
  // "_schema".
  EXPECT_EQ(refusal_of(FieldValue::array()), "_schema");
  try {
    AuthToken::load(with("exp", "soon"));
  } catch (const ValidationError& error) {
    // The refusal itself is established above; this looks at its wording, which names the claim
    // and the reason.
    EXPECT_NE(std::string(error.what()).find("exp: Not a valid integer."), std::string::npos);
  }
}

TEST(AuthToken, RolePredicatesNeverFailOnOddClaims) {
  FieldValue map = claims({"qor:admin"});
  map["resource_access"] = {{"qor", {{"roles", {"qor:acl:override", "qor:asset:view"}}}}};
  const AuthToken token = AuthToken::load(map);
  // The enumerators and the plain strings are two ways to ask the same question and must agree.
  EXPECT_TRUE(token.has_resource_role(roles::Client::QOR, roles::ClientRole::ASSET_VIEW));
  EXPECT_TRUE(token.has_resource_role("qor", "qor:asset:view"));
  EXPECT_FALSE(token.has_resource_role("generator", "qor:asset:view"));
  EXPECT_TRUE(token.can_bypass_acl());
  EXPECT_TRUE(token.has_realm_role(roles::RealmRole::WEB_ADMIN));

  const AuthToken bare = AuthToken::load(claims());
  EXPECT_FALSE(bare.has_resource_role("qor", roles::ClientRole::BYPASS_ACL));
  EXPECT_FALSE(bare.can_bypass_acl());

  // Made with the constructor, since loading refuses claims of such shapes. A token can therefore
  // hold a string or a number where a map or a list belongs, and the predicates have to answer
  // false without throwing.
  const AuthToken odd({.iss = "x", .resource_access = {{"qor", "all"}}, .realm_access = {{"roles", 5}}});
  EXPECT_FALSE(odd.has_realm_role("qor:admin"));
  EXPECT_FALSE(odd.has_resource_role("qor", "qor:asset:view"));
  EXPECT_FALSE(odd.is_human());
}

TEST(AuthToken, EqualTokensHashAlikeWhateverTheOrderOfTheirParts) {
  // Roles and groups both change places. The hash ignores their order while equality does not,
  // which is allowed: equal tokens must hash alike, but tokens that hash alike may differ.
  FieldValue reordered = claims({"qor:user", "offline_access"});
  reordered["groups"] = {"g-2", "g-1"};
  const AuthToken a = AuthToken::load(claims({"offline_access", "qor:user"}));
  const AuthToken b = AuthToken::load(reordered);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a == b);  // lists compare in order

  FieldValue with_token = claims({"offline_access", "qor:user"});
  with_token["token"] = "header.payload.signature";
  const AuthToken c = AuthToken::load(with_token);
  EXPECT_TRUE(a == c);  // the encoded token is not compared
  // The set keeps one of the two, because it needs the hash and the comparison to agree that the
  // encoded token does not matter.
  EXPECT_EQ(std::unordered_set<AuthToken>({a, c}).size(), 1u);

  FieldValue other_user = claims({"offline_access", "qor:user"});
  other_user["sub"] = "u-2";
  EXPECT_FALSE(a == AuthToken::load(other_user));
  EXPECT_FALSE(a == AuthTokenBaseFields(AuthTokenBaseSchema().load_fields(claims())));  // another type
}

TEST(AuthToken, WrittenFormsReadBackAndNeverHoldTheEncodedToken) {
  FieldValue map = claims({"qor:user"});
  map["preferred_username"] = "ålice";
  map["token"] = "header.payload.signature";
  const AuthToken token = AuthToken::load(map);
  const std::string text = token.dumps();
  // The keys are written in alphabetical order with a space after each comma and colon. Code that
  // compares the text depends on this exact form.
  EXPECT_EQ(text.rfind(R"({"aud": ["qor"], "azp": "qor:user_agent:web", "exp": 1700000900, )", 0), 0u) << text;
  EXPECT_NE(text.find(R"("preferred_username": "\u00e5lice")"), std::string::npos) << text;
  EXPECT_EQ(text.find("header.payload"), std::string::npos);

  const qor::test::TempDir dir;
  token.dump_to_file_path(dir.path() / "token.json");
  // The file lacks the encoded token, and the result still equals the original because comparison
  // leaves that field out.
  EXPECT_TRUE(AuthToken::load_from_file_path(dir.path() / "token.json") == token);
  std::istringstream in(text);
  EXPECT_TRUE(AuthToken::load_from_file(in) == token);
  EXPECT_TRUE(AuthToken::loads(text) == token);
  // Text that does not parse is reported with the same exception as a bad claim, so callers need
  // only one handler.
  EXPECT_THROW(AuthToken::loads("{not json"), ValidationError);
  // The brackets balance, so only the depth of 100000 lists is unusual. It has to end in an
  // ordinary ValidationError and must not exhaust the stack.
  EXPECT_THROW(AuthToken::loads(R"({"aud": )" + std::string(100000, '[') + std::string(100000, ']') + "}"),
               ValidationError);

  const auto many = AuthToken::load_many(AuthTokenKeycloakSchema().dump_list(std::vector<AuthToken>{token, token}));
  // Stops the test on a wrong count, since the next line reads the second element.
  ASSERT_EQ(many.size(), 2u);
  EXPECT_TRUE(many[1] == token);
}

}  // namespace
}  // namespace qor::iam
