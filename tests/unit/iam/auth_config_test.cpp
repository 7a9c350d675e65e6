/*
 * Checks how the identity settings are worked out from a token URL, named values, environment
 * variables and built-in defaults, and which source wins when several are present. The fixture
 * clears the identity variables before each of its tests, which then set just the ones they need.
 * The expected URLs follow from a base URL and a realm, with a separate frontend base where one is
 * given. The tests at the end cover the URL builder and the process-wide settings without the
 * fixture, the latter mainly through environments passed in as plain maps.
 */
#include "iam/auth/auth_config.hpp"
#include "iam/auth/version.hpp"
#include "support/env_guard.hpp"

#include <gtest/gtest.h>

namespace qor::iam {
namespace {

// No identity variable of the environment leaks into a test.
class AuthConfigTest : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture for each test, so the variables are cleared every time and
  // no test depends on what an earlier one has set.
  AuthConfigTest() {
    for (const char* name :
         {"KEYCLOAK_BASE_URL", "KEYCLOAK_URL", "KEYCLOAK_REALM", "KEYCLOAK_FRONTEND_URL", "KEYCLOAK_JWT_ISSUER",
          "KEYCLOAK_PUBLIC_KEY", "KEYCLOAK_PRIVATE_KEY", "KEYCLOAK_AUDIENCE", "KEYCLOAK_TOKEN_URL"})
      env.unset(name);
  }
  qor::test::EnvGuard env;
};

TEST_F(AuthConfigTest, TokenUrlGivesEveryUrl) {
  // The upper-case scheme shows which values are rebuilt and which are copied: the base and
  // everything built on it come out in lower case, while the issuer keeps the spelling it was
  // given.
  const auto config =
      AuthConfig::from_token_url("HTTPS://kc.example:8443/auth/realms/qor/protocol/openid-connect/token");
  EXPECT_EQ(config.KEYCLOAK_BASE_URL, "https://kc.example:8443/auth");
  EXPECT_EQ(config.KEYCLOAK_FRONTEND_URL, "https://kc.example:8443/auth");
  EXPECT_EQ(config.KEYCLOAK_REALM, "qor");
  EXPECT_EQ(config.KEYCLOAK_OIDC_URL, "https://kc.example:8443/auth/realms/qor/protocol/openid-connect");
  EXPECT_EQ(config.KEYCLOAK_TOKEN_URL, "https://kc.example:8443/auth/realms/qor/protocol/openid-connect/token");
  EXPECT_EQ(config.KEYCLOAK_CERT_URL, "https://kc.example:8443/auth/realms/qor/protocol/openid-connect/certs");
  EXPECT_EQ(config.KEYCLOAK_FRONTEND_TOKEN_URL, config.KEYCLOAK_TOKEN_URL);
  EXPECT_EQ(config.KEYCLOAK_JWT_ISSUER, "HTTPS://kc.example:8443/auth/realms/qor");  // the URL as given, cut
  EXPECT_EQ(config.KEYCLOAK_AUDIENCE, "qor");
  EXPECT_FALSE(config.KEYCLOAK_PUBLIC_KEY.has_value());
}

TEST_F(AuthConfigTest, ExtraSlashBeforeRealmsIsDropped) {
  const auto config = AuthConfig::from_token_url("http://kc:4652/auth//realms/dev/protocol/openid-connect/token");
  EXPECT_EQ(config.KEYCLOAK_BASE_URL, "http://kc:4652/auth");
  EXPECT_EQ(config.KEYCLOAK_REALM, "dev");
}

TEST_F(AuthConfigTest, TokenUrlWinsOverEnvironmentButNotOverIssuer) {
  // Three of these variables must lose against the token URL. For the issuer the order is
  // different: an argument comes first, then the variable, and the URL only when neither is there.
  env.set("KEYCLOAK_REALM", "other")
      .set("KEYCLOAK_BASE_URL", "http://other")
      .set("KEYCLOAK_FRONTEND_URL", "http://front");
  env.set("KEYCLOAK_JWT_ISSUER", "https://issuer.example/realms/qor");
  const auto config = AuthConfig::from_token_url("http://kc/realms/qor/protocol/openid-connect/token");
  EXPECT_EQ(config.KEYCLOAK_REALM, "qor");
  EXPECT_EQ(config.KEYCLOAK_BASE_URL, "http://kc");
  EXPECT_EQ(config.KEYCLOAK_FRONTEND_URL, "http://kc");
  EXPECT_EQ(config.KEYCLOAK_JWT_ISSUER, "https://issuer.example/realms/qor");
  EXPECT_EQ(
      AuthConfig::from_token_url("http://kc/realms/qor/protocol/openid-connect/token", "given").KEYCLOAK_JWT_ISSUER,
      "given");
}

TEST_F(AuthConfigTest, TokenUrlWithoutRealmsFails) {
  // The realm and the base are both found by means of the "realms" part of the path, so a URL
  // lacking it is refused.
  EXPECT_THROW(AuthConfig::from_token_url("http://kc/auth/protocol/openid-connect/token"), std::invalid_argument);
}

TEST_F(AuthConfigTest, WithoutTokenUrlTheVariablesDecide) {
  // The scheme is lowered and all three trailing slashes go. With no frontend variable set, the
  // frontend URL and the issuer follow this base.
  env.set("KEYCLOAK_URL", "HTTP://kc.local:4652/auth///").set("KEYCLOAK_REALM", "qor");
  const AuthConfig from_url;
  EXPECT_EQ(from_url.KEYCLOAK_BASE_URL, "http://kc.local:4652/auth");
  EXPECT_EQ(from_url.KEYCLOAK_FRONTEND_URL, "http://kc.local:4652/auth");
  EXPECT_EQ(from_url.KEYCLOAK_JWT_ISSUER, "http://kc.local:4652/auth/realms/qor");

  // KEYCLOAK_URL is still set from above, so this also shows that KEYCLOAK_BASE_URL wins over it.
  // Internal calls use the base, while the issuer follows the public frontend URL.
  env.set("KEYCLOAK_BASE_URL", "http://internal:8080").set("KEYCLOAK_FRONTEND_URL", "https://public.example/");
  const AuthConfig split;
  EXPECT_EQ(split.KEYCLOAK_TOKEN_URL, "http://internal:8080/realms/qor/protocol/openid-connect/token");
  EXPECT_EQ(split.KEYCLOAK_FRONTEND_TOKEN_URL, "https://public.example/realms/qor/protocol/openid-connect/token");
  EXPECT_EQ(split.KEYCLOAK_JWT_ISSUER, "https://public.example/realms/qor");

  env.set("KEYCLOAK_BASE_URL", "");  // present but empty
  // An empty variable counts as set: neither KEYCLOAK_URL, which still has its value, nor the
  // built-in default steps in.
  EXPECT_EQ(AuthConfig().KEYCLOAK_BASE_URL, "");
}

TEST_F(AuthConfigTest, BuiltInDefaultBaseUrl) {
  const AuthConfig config;
  EXPECT_EQ(config.KEYCLOAK_BASE_URL, "http://keycloak:4652/auth");
  // The realm has no default. A configuration can be made without one, and its absence shows as an
  // empty optional.
  EXPECT_FALSE(config.KEYCLOAK_REALM.has_value());
}

TEST_F(AuthConfigTest, NamedSettingsShadowTheEnvironment) {
  env.set("KEYCLOAK_REALM", "env-realm").set("KEYCLOAK_PUBLIC_KEY", "env-key").set("KEYCLOAK_AUDIENCE", "env-aud");
  // The realm and the audience are not named here, so their variables still apply. A setting that
  // is missing from the map does not hide the environment.
  const AuthConfig plain({{"KEYCLOAK_BASE_URL", "http://kc"}, {"KEYCLOAK_PUBLIC_KEY", ""}});
  EXPECT_EQ(plain.KEYCLOAK_REALM, "env-realm");
  EXPECT_EQ(plain.KEYCLOAK_PUBLIC_KEY, "env-key");  // an empty named key falls back to the variable
  EXPECT_EQ(plain.KEYCLOAK_AUDIENCE, "env-aud");
  const auto built = AuthConfig::build("http://kc", "named-realm", std::nullopt, std::nullopt, "named-key");
  EXPECT_EQ(built.KEYCLOAK_REALM, "named-realm");
  EXPECT_EQ(built.KEYCLOAK_PUBLIC_KEY, "named-key");
  // The realm here is "named-realm", so the "qor" is a fixed default and not a copy of the realm.
  EXPECT_EQ(built.KEYCLOAK_AUDIENCE, "qor");  // build's default wins over the variable
}

TEST(BuildUrl, NormalisesTheBase) {
  // The scheme is lowered and the trailing slash dropped before "/realms/" is added. The path is
  // appended as it stands, so it has to bring its own leading slash.
  EXPECT_EQ(build_url("HTTPS://kc/auth/", "qor", "/protocol/openid-connect"),
            "https://kc/auth/realms/qor/protocol/openid-connect");
  EXPECT_EQ(build_url("http://kc", "qor", ""), "http://kc/realms/qor");
}

TEST(ProcessSettings, DefaultsAndVariables) {
  // An empty map stands in for the real environment, so the defaults do not depend on the machine
  // running the test.
  const Environment empty;
  const auto defaults = ProcessSettings::read(&empty);
  EXPECT_EQ(defaults.JWT_TOKEN_EXPIRY_SECONDS, 900);
  EXPECT_EQ(defaults.KEYCLOAK_WEB_CLIENT_ID, "qor:user_agent:web");
  EXPECT_EQ(defaults.AI_API_CLIENT_ID, "qor:service:ai_api");
  EXPECT_EQ(defaults.KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID, "qor:service:agent_registrar");
  // Client ids have defaults but this secret has none; it stays empty until a variable supplies
  // it.
  EXPECT_FALSE(defaults.AI_API_CLIENT_SECRET.has_value());
  EXPECT_FALSE(defaults.ACL_ENDPOINT.has_value());
  const Environment set{{"JWT_TOKEN_EXPIRY_SECONDS", "60"}, {"SUT_CLIENT_ID", "sut"}, {"INSTALLER_SECRET", "x"}};
  const auto given = ProcessSettings::read(&set);
  EXPECT_EQ(given.JWT_TOKEN_EXPIRY_SECONDS, 60);
  EXPECT_EQ(given.SUT_CLIENT_ID, "sut");
  EXPECT_EQ(given.INSTALLER_SECRET, "x");
  EXPECT_EQ(&AuthConfig::process(), &AuthConfig::process());  // read once
  EXPECT_EQ(VERSION, "6.3.331");
}

}  // namespace
}  // namespace qor::iam
