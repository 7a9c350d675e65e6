/*
 * Checks how settings from the command line, the environment and an INI section are merged, in
 * that order of precedence. parse_keycloak_env_vars() gives a map with an entry for each key,
 * merge_settings_and_env_vars() completes that same map in place, and apply_kc_settings() carries
 * the result into the fields of AgentSettings. The merge tests clear the variables, set their own
 * and only then parse, since later changes to the environment would not reach the map. Warnings
 * are part of the tested behaviour, so a log capture is open before the merge runs.
 */
#include "config/kc_settings.hpp"
#include "config/arguments.hpp"
#include "config/constants.hpp"
#include "config/ini_config_parser.hpp"

#include "support/env_guard.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace qor::config {
namespace {

// Holds enough keys for a merge to succeed without arguments or variables. It leaves out
// certificate and allowed_roots, which shows that these two may be absent: they stay std::nullopt
// instead of raising MissingAgentSettingException.
const ConfigItems FULL_SECTION = {{"verify_ssl", "1"},
                                  {"host_url", "https://file.example.com"},
                                  {"token_url", "https://id/token"},
                                  {"tvf_client_id", "file-client"},
                                  {"tvf_client_secret", "file-secret"},
                                  {"env_id", "file-id"},
                                  {"env_name", "file-name"}};

// Declare this first in a test: a QOR_ variable already set in the developer's shell would
// otherwise win over the file values and add warnings.
struct CleanKeycloakEnv {
  test::EnvGuard guard;
  CleanKeycloakEnv() {
    // Taking the names from KC_SETTINGS_KEYS and kc_settings_env_var() means a newly added key is
    // cleared here too, with no second list to maintain.
    for (const auto key : KC_SETTINGS_KEYS) guard.unset(std::string(kc_settings_env_var(key)));
  }
};

TEST(KcSettings, EnvironmentVariablesOfTheKeys) {
  CleanKeycloakEnv env;
  env.guard.set("QOR_HOST_URL", "https://env").set("QOR_VERIFY_SSL", "").set("QOR_CERTIFICATE", "pem");
  const KcSettings values = parse_keycloak_env_vars();
  // An unset variable still gets an entry, holding std::nullopt, so at() on a known key does not
  // throw. An unset variable and one set to empty text remain distinguishable at this stage; only
  // the merge treats them alike.
  ASSERT_EQ(values.size(), KC_SETTINGS_KEYS.size());
  EXPECT_EQ(values.at("host_url"), "https://env");
  EXPECT_EQ(values.at("verify_ssl"), "");  // set but empty
  EXPECT_EQ(values.at("certificate"), "pem");
  EXPECT_EQ(values.at("token_url"), std::nullopt);
  EXPECT_EQ(kc_settings_env_var("tvf_client_secret"), "QOR_TVF_CLIENT_SECRET");
}

TEST(KcSettings, FileOnlyFillsEveryKeyWithoutWarnings) {
  CleanKeycloakEnv env;
  test::LogCapture log;
  KcSettings values = parse_keycloak_env_vars();
  const KcSettings& merged = merge_settings_and_env_vars(FULL_SECTION, values, AgentSettings{});
  EXPECT_EQ(&merged, &values);  // the environment map, updated
  EXPECT_EQ(merged.at("host_url"), "https://file.example.com");
  EXPECT_EQ(merged.at("verify_ssl"), "1");
  EXPECT_EQ(merged.at("certificate"), std::nullopt);
  EXPECT_TRUE(log.lines().empty());
}

// Four pairings meet in one merge. token_url comes from argument and file and is silent; env_id is
// in all three sources and warns once, about argument and environment; verify_ssl and
// tvf_client_id are in environment and file and warn once each. That makes three lines.
TEST(KcSettings, PrecedenceAndTheTwoWarningsWordForWord) {
  CleanKeycloakEnv env;
  env.guard.set("QOR_VERIFY_SSL", "0").set("QOR_TVF_CLIENT_ID", "env-client");
  test::LogCapture log;
  AgentSettings args;
  args.token_url = "https://cli/token";  // arg only: arg wins silently
  KcSettings values = parse_keycloak_env_vars();
  // Written straight into the parsed map, which to the merge looks the same as a variable that was
  // set. It has to happen after parsing, as the map does not exist before.
  values["env_id"] = "env-id";  // env and arg: arg wins with the first warning
  args.env_id = "cli-id";
  merge_settings_and_env_vars(FULL_SECTION, values, args);
  EXPECT_EQ(values.at("token_url"), "https://cli/token");
  EXPECT_EQ(values.at("env_id"), "cli-id");
  EXPECT_EQ(values.at("verify_ssl"), "0");
  EXPECT_EQ(values.at("tvf_client_id"), "env-client");
  // The warnings come in the merge's own key order, not the section's: verify_ssl is first in
  // FULL_SECTION but last here. Reordering the keys in the merge would break these indexes.
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("[WARNI] Setting [tvf_client_id] was passed from both config file and env vars. Using "
                          "[tvf_client_id] setting from env vars. "),
            std::string::npos);
  // The two spaces before [env_id] and the space after the last full stop belong to the expected
  // text, so tidying them in the message makes this test fail.
  EXPECT_NE(lines[1].find("[WARNI] Setting [env_id] was passed from both CLI args and env vars. Using  [env_id] "
                          "setting from command line arguments. "),
            std::string::npos);
  EXPECT_NE(lines[2].find("Setting [verify_ssl] was passed from both config file and env vars."), std::string::npos);
  EXPECT_EQ(lines[2].back(), ' ');
}

TEST(KcSettings, EnvironmentNameAloneCountsAsBothSources) {
  // The -n default is the environment variable itself, so the first warning is logged.
  CleanKeycloakEnv env;
  env.guard.set("QOR_EXEC_ENV_NAME", "from-env");
  test::LogCapture log;
  // The variable must be set before parse_args(), because the default of env_name is read from it
  // there. The same text then reaches the merge twice, through args and through values.
  const AgentSettings args = Arguments().parse_args({});
  KcSettings values = parse_keycloak_env_vars();
  merge_settings_and_env_vars(FULL_SECTION, values, args);
  EXPECT_EQ(values.at("env_name"), "from-env");
  EXPECT_TRUE(log.contains("Setting [env_name] was passed from both CLI args and env vars."));
}

// An empty text counts as no value in both the environment and the arguments, so token_url and
// env_name fall through to the file. The server argument is a separate field and does not override
// host_url.
TEST(KcSettings, ServerOptionIsNotHostUrlAndEmptyCountsAsAbsent) {
  CleanKeycloakEnv env;
  env.guard.set("QOR_TOKEN_URL", "");
  AgentSettings args;
  args.server = "https://cli.example.com";
  args.env_name = "";
  KcSettings values = parse_keycloak_env_vars();
  merge_settings_and_env_vars(FULL_SECTION, values, args);
  EXPECT_EQ(values.at("host_url"), "https://file.example.com");
  EXPECT_EQ(values.at("token_url"), "https://id/token");
  EXPECT_EQ(values.at("env_name"), "file-name");
}

// The section has host_url and tvf_client_id but no token_url. The merge throws at token_url
// before it copies tvf_client_id, so after this exception the map may be only partly merged and
// should not be used as a result.
TEST(KcSettings, MissingRequiredKeyStopsAtTheFirstOne) {
  CleanKeycloakEnv env;
  IniConfigParser parser;
  parser.read_ini_string("[env]\nhost_url = https://h\ntvf_client_id = c\n");
  KcSettings values = parse_keycloak_env_vars();
  try {
    merge_settings_and_env_vars(parser.get_config_items_by_section("env"), values, AgentSettings{});
    FAIL() << "expected MissingAgentSettingException";
  } catch (const MissingAgentSettingException& error) {
    EXPECT_STREQ(error.what(), "[token_url] not found in CLI args, env vars, or config file.");
    EXPECT_EQ(error.key(), "token_url");
  }
  EXPECT_EQ(values.at("tvf_client_id"), std::nullopt);  // later keys were not looked at
}

// The extra roots of the server's file actions: optional, and from the section, the environment
// and the command line with the precedence of the identity settings.
TEST(KcSettings, AllowedRootsFollowThePrecedenceOfEverySetting) {
  struct Case {
    const char* name;
    // std::nullopt in the first three means that the source does not give the key; in merged it
    // means that the key ends up without a value and without an exception.
    std::optional<std::string> file, env, arg, merged;
    const char* warning;  // part of the one warning, or none
  };
  const Case cases[] = {
      {"nowhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr},
      {"file", "/lab/data", std::nullopt, std::nullopt, "/lab/data", nullptr},
      {"env_over_file", "/lab/data", "/srv/x", std::nullopt, "/srv/x", "both config file and env vars"},
      {"arg_over_env", "/lab/data", "/srv/x", "/cli", "/cli", "both CLI args and env vars"},
      {"arg_over_file", "/lab/data", std::nullopt, "/cli", "/cli", nullptr},
  };
  for (const auto& c : cases) {
    CleanKeycloakEnv env;
    if (c.env) env.guard.set("QOR_ALLOWED_ROOTS", *c.env);
    test::LogCapture log;
    ConfigItems section = FULL_SECTION;
    if (c.file) section.emplace_back("allowed_roots", *c.file);
    // The argument goes through the real option parser, so the spelling of --allowed-roots and its
    // way into AgentSettings are tested along with the merge.
    const AgentSettings args = c.arg ? Arguments().parse_args({"--allowed-roots", *c.arg}) : Arguments().parse_args({});
    KcSettings values = parse_keycloak_env_vars();
    merge_settings_and_env_vars(section, values, args);
    EXPECT_EQ(values.at("allowed_roots"), c.merged) << c.name;
    // Starts from the parsed arguments, so the field may already hold a value when the merged map
    // is applied. With "/srv/x" in the environment and no argument, the field goes from
    // std::nullopt to "/srv/x".
    AgentSettings session = args;
    session.apply_kc_settings(values);
    EXPECT_EQ(session.allowed_roots, c.merged) << c.name;
    if (c.warning) {
      EXPECT_TRUE(log.contains(std::string("Setting [allowed_roots] was passed from ") + c.warning)) << c.name;
    } else {
      EXPECT_FALSE(log.contains("[allowed_roots]")) << c.name;
    }
  }
}

// A key that is in the map with std::nullopt clears its field, so env_name goes from "cli" to
// empty, while a key missing from the map leaves its field alone, as with token_url. Keys without
// a matching field are ignored.
TEST(AgentSettings, KcSettingsReplaceFieldsOfTheSameName) {
  AgentSettings settings;
  settings.env_name = "cli";
  settings.token_url = "cli-token-url";
  settings.apply_kc_settings({{"host_url", "https://h"},
                              {"env_name", std::nullopt},
                              {"verify_ssl", "0"},
                              {"tvf_client_secret", "s"},
                              {"unrelated", "x"}});
  EXPECT_EQ(settings.host_url, "https://h");
  EXPECT_EQ(settings.env_name, "");
  EXPECT_EQ(settings.verify_ssl, "0");
  EXPECT_EQ(settings.tvf_client_secret, "s");
  EXPECT_EQ(settings.token_url, "cli-token-url");  // not in the map: kept
}

TEST(Constants, PlatformValuesAndHomeFolder) {
  EXPECT_EQ(PLATFORM_NAME, "linux");
  EXPECT_EQ(DEFAULT_TAVDRIVE_EXECUTABLE, "/usr/local/bin/runscript");
  EXPECT_EQ(GLOBAL_SPACE_ID, "910ba100-0000-4000-a000-000000000000");
  EXPECT_EQ(to_string(ExecEnum::DESIGN), "DESIGN");
  EXPECT_EQ(to_string(ExecEnum::RUN), "RUN");
  test::EnvGuard env;
  // The path is built from HOME, so the variable has to be set before DEFAULT_INI_PATH() is
  // called.
  env.set("HOME", "/home/tester");
  EXPECT_EQ(DEFAULT_INI_PATH(), "/home/tester/.tavelornQOR.ini");
}

}  // namespace
}  // namespace qor::config
