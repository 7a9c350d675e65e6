// From an execution environment's INI section to a token the server accepts, the way the login
// and the headless run get there: INI section, environment and command line merged, then a lazy
// client-credentials token manager checked against the server.
#include "config/arguments.hpp"
#include "config/ini_config_parser.hpp"
#include "config/kc_settings.hpp"
#include "iam/auth/token_verifier.hpp"
#include "running_sandbox.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace qor::test {
namespace {

// Every environment variable the merge reads, cleared so the machine's settings cannot leak in.
void clear_identity_environment(EnvGuard& env) {
  for (const auto& key : config::KC_SETTINGS_KEYS) env.unset(std::string(config::kc_settings_env_var(key)));
  env.unset("TAVDRIVE_PORT").unset("TAVDRIVE_EXEC").unset("TAVDRIVE_SUITE_ROOT").unset("QOR_AGENT_CONFIG_FILE");
}

std::string optional_text(const config::KcSettings& kc, const std::string& key) {
  const auto found = kc.find(key);
  return found != kc.end() && found->second ? *found->second : std::string();
}

TEST(IniToToken, SectionMergedWithEnvironmentAndCommandLineLogsIn) {
  RunningSandbox sandbox;
  TempDir home;
  EnvGuard env;
  clear_identity_environment(env);
  // The secret holds "$", written "$$" as the INI dialect wants it; the name comes from the
  // environment, which beats the file.
  env.set("QOR_EXEC_ENV_NAME", "Lab bench 7");
  const auto ini = home.write(".tavelornQOR.ini", "[DEFAULT]\nrealm_root = " + sandbox.url() +
                                                      "/realms\n\n"
                                                      "[bench]\n"
                                                      "host_url = " +
                                                      sandbox.url() +
                                                      "\n"
                                                      "token_url = ${realm_root}/" +
                                                      REALM +
                                                      "/protocol/openid-connect/token\n"
                                                      "tvf_client_id = " +
                                                      CLIENT_ID +
                                                      "\n"
                                                      "tvf_client_secret = wrong-secret$$\n"
                                                      "env_id = env-7\n"
                                                      "env_name = from the file\n");

  config::IniConfigParser parser;
  parser.read_ini_file(ini);
  // The command line names the file and the environment id; it has no option for the secret.
  const config::AgentSettings args = config::Arguments().parse_args({"-f", ini.string(), "--env-id", "env-7"});
  config::KcSettings kc = config::parse_keycloak_env_vars();
  config::merge_settings_and_env_vars(parser.get_config_items_by_section("bench"), kc, args);

  EXPECT_EQ(optional_text(kc, "env_name"), "Lab bench 7");
  EXPECT_EQ(optional_text(kc, "tvf_client_secret"), "wrong-secret$");
  EXPECT_EQ(optional_text(kc, "verify_ssl"), "1");
  EXPECT_EQ(optional_text(kc, "token_url"), sandbox.token_url());

  // The file's secret is wrong: the login fails with the server's refusal in the cause chain.
  EXPECT_THROW(
      iam::obtain_keycloak_authenticator(optional_text(kc, "tvf_client_id"), optional_text(kc, "tvf_client_secret"),
                                         optional_text(kc, "token_url"), optional_text(kc, "host_url"),
                                         optional_text(kc, "verify_ssl") == "1", std::nullopt),
      iam::TokenValidationException);

  // The environment's secret beats the file's; with it the server accepts the token.
  env.set("QOR_TVF_CLIENT_SECRET", CLIENT_SECRET);
  kc = config::parse_keycloak_env_vars();
  config::merge_settings_and_env_vars(parser.get_config_items_by_section("bench"), kc, args);
  const auto manager = iam::obtain_keycloak_authenticator(
      optional_text(kc, "tvf_client_id"), optional_text(kc, "tvf_client_secret"), optional_text(kc, "token_url"),
      optional_text(kc, "host_url"), optional_text(kc, "verify_ssl") == "1", std::nullopt);
  const auto checks = sandbox.requests("/ai/auth");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back()["status"], 200);
  EXPECT_EQ(header_of(checks.back(), "Authorization"), "Bearer " + manager->access_token());
}

}  // namespace
}  // namespace qor::test
