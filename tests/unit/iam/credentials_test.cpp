/*
 * Checks the rules for building login credentials and for putting them to use. A set needs an
 * identity, either a username or a client id, and a secret, either a password or a client secret.
 * The factories fill gaps from an environment passed in as a map, so the tests do not touch the
 * real one. The finished credentials are then asked which grant types they suit, printed with
 * their secrets masked, and written out as variables for a password login.
 */
#include "iam/auth/credentials.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace {

// Returns the message of the refusal, or "made" when nothing was thrown. Only
// std::invalid_argument is caught, so any other exception fails the test.
std::string construction_error(const std::function<void()>& make) {
  try {
    make();
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "made";
}

TEST(Credentials, MustHaveAnIdentityAndASecret) {
  // The empty client id counts as missing, and the password alone does not help. When identity and
  // secret are both missing, as in the next case, the identity is the one reported.
  EXPECT_EQ(construction_error([] { Credentials(std::nullopt, "pw", "master", ""); }),
            "Credentials must be created with either a client_id or a username but neither were provided.");
  EXPECT_EQ(construction_error([] { Credentials(std::nullopt, std::nullopt, "master", ""); }),
            "Credentials must be created with either a client_id or a username but neither were provided.");
  EXPECT_EQ(construction_error([] { Credentials::service("agent", std::nullopt, "qor"); }),
            "Credentials must be created with either a password or a client_secret_key but neither were provided");
  // An empty secret is refused just like an absent one.
  EXPECT_EQ(construction_error([] { Credentials::service("agent", "", "qor"); }),
            "Credentials must be created with either a password or a client_secret_key but neither were provided");
}

TEST(Credentials, FactoriesTakeMissingValuesFromTheEnvironment) {
  const Environment env{{"KC_ADMIN_USER", "admin"}, {"KC_ADMIN_PASSWORD", "pw"}, {"KEYCLOAK_REALM", "qor"}};
  const auto admin = Credentials::kc_admin(std::nullopt, std::nullopt, std::nullopt, &env);
  EXPECT_EQ(admin.username(), "admin");
  EXPECT_EQ(admin.password(), "pw");
  // The administrator's realm stays "master" although KEYCLOAK_REALM says "qor"; the user and the
  // service below do take the variable.
  EXPECT_EQ(admin.realm(), "master");
  EXPECT_EQ(admin.client_id(), "admin-cli");

  const auto user = Credentials::realm_user("alice", "secret", std::nullopt, std::nullopt, &env);
  EXPECT_EQ(user.realm(), "qor");
  EXPECT_EQ(user.client_id(), "qor:user_agent:web");
  const Environment none;
  // A missing realm is no error for a user; it is simply left empty.
  EXPECT_FALSE(Credentials::realm_user("alice", "secret", std::nullopt, std::nullopt, &none).realm().has_value());

  const auto service = Credentials::service("agent", "s", std::nullopt, &env);
  EXPECT_EQ(service.realm(), "qor");
  EXPECT_FALSE(service.username().has_value());
  EXPECT_EQ(Credentials::service("agent", "s", "given", &env).realm(), "given");
}

TEST(Credentials, SuitabilityByGrantType) {
  const auto service = Credentials::service("agent", "s", "qor");
  const auto user = Credentials::realm_user("alice", "pw", "qor");
  // Holds a reference, so the credentials must outlive the cases. Both are locals declared before
  // the loop.
  struct Case {
    const Credentials& credentials;
    std::string grant;
    bool suitable;
  };
  // A user suits the password and authorization code grants, a service only client credentials.
  // Neither suits "refresh_token".
  for (const auto& c :
       {Case{service, "client_credentials", true}, Case{service, "password", false}, Case{user, "password", true},
        Case{user, "authorization_code", true}, Case{user, "client_credentials", false},
        Case{user, "refresh_token", false}, Case{service, "refresh_token", false}}) {
    EXPECT_EQ(c.credentials.suitable_for(c.grant), c.suitable) << c.grant;
  }
  EXPECT_TRUE(service.is_client_credentials());
  EXPECT_FALSE(user.is_client_credentials());
}

TEST(Credentials, TextFormMasksSecrets) {
  // An absent username prints as 'None' and an absent password as '[Not set]', so the text still
  // tells which secret is there without revealing it.
  EXPECT_EQ(Credentials::service("agent", "s3cret", "qor").to_string(),
            "client_id: 'agent', username: 'None', realm: 'qor', password: '[Not set]', client_secret: '[Sensitive]'");
  EXPECT_EQ(Credentials::realm_user("alice", "pw", std::nullopt, std::nullopt, nullptr).to_string().find("pw'"),
            std::string::npos);
}

TEST(Credentials, PasswordGrantVariables) {
  // The entry that is already there must survive: the call adds its two variables and does not
  // replace the map.
  Environment target{{"KEEP", "1"}};
  Credentials("alice", "pw").to_env_vars_for_password_grant(target);
  EXPECT_EQ(target, (Environment{{"KEEP", "1"}, {"KC_ADMIN_USER", "alice"}, {"KC_ADMIN_PASSWORD", "pw"}}));

  const Environment defaults{{"KC_ADMIN_USER", "admin"}, {"KC_ADMIN_PASSWORD", "dpw"}};
  Environment filled;
  // These credentials have a client id and secret but no username or password, so both values come
  // from the defaults.
  Credentials(std::nullopt, std::nullopt, "master", "svc", "secret").to_env_vars_for_password_grant(filled, &defaults);
  EXPECT_EQ(filled.at("KC_ADMIN_USER"), "admin");

  Environment untouched{{"KEEP", "1"}};
  const Credentials service(std::nullopt, std::nullopt, "master", "svc", "secret");
  EXPECT_EQ(construction_error([&] { service.to_env_vars_for_password_grant(untouched); }),
            "missing username or KC_ADMIN_USER env var");
  const Environment user_only{{"KC_ADMIN_USER", "admin"}};
  // The username is found this time and only the password is missing. The target is still
  // unchanged at the end, so both values must be settled before either is written.
  EXPECT_EQ(construction_error([&] { service.to_env_vars_for_password_grant(untouched, &user_only); }),
            "missing password or KC_ADMIN_PASSWORD env var");
  EXPECT_EQ(untouched, (Environment{{"KEEP", "1"}}));
}

}  // namespace
}  // namespace qor::iam
