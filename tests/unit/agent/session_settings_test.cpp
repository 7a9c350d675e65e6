/*
 * Checks how an agent session's settings are put together from an ini file, environment variables
 * and command-line arguments. The first tests feed small pieces by hand: a section is chosen by
 * environment id and then by server, and a server name and SSL flag are worked out from a URL and
 * the arguments. The HeadlessSettings fixture then runs the whole path through
 * headless_session_settings() with a real file on disk. Its constructor first unsets the QOR
 * variables that could override the file, so a test has to set its own variables after that.
 */
#include "agent/session_settings.hpp"

#include "config/kc_settings.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace qor::agent {
namespace {

using config::OptionalText;

config::IniConfigParser ini_of(const std::string& text) {
  config::IniConfigParser ini;
  ini.read_ini_string(text);
  return ini;
}

const char* const SECTIONS = R"(
[lab one]
env_id = 7
host_url = https://QOR.example:8443
[lab two]
env_id = 7
host_url = https://other.example
[lab three]
env_id = 9
host_url = http://qor.example
)";

// One lookup and its outcome. When ambiguous is set the lookup has to throw and expected is not
// looked at; otherwise an empty expected means that no section was found, which is not an error.
struct SectionCase {
  const char* name;
  const char* ini;
  OptionalText env_id;
  OptionalText server;
  OptionalText expected;  // none: no section
  bool ambiguous = false;
};

class EnvironmentSection : public ::testing::TestWithParam<SectionCase> {};

TEST_P(EnvironmentSection, IsChosenByIdThenServer) {
  const SectionCase& c = GetParam();
  const auto ini = ini_of(c.ini);
  if (c.ambiguous) {
    EXPECT_THROW(find_environment_section(ini, c.env_id, c.server), SessionSettingsError);
  } else {
    EXPECT_EQ(find_environment_section(ini, c.env_id, c.server), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , EnvironmentSection,
    ::testing::Values(
        SectionCase{"single_id", SECTIONS, "9", std::nullopt, "lab three"},
        SectionCase{"shared_id_told_apart_by_server_url", SECTIONS, "7", "https://qor.example:8443", "lab one"},
        SectionCase{"shared_id_told_apart_by_server_name", SECTIONS, "7", "other.example", "lab two"},
        SectionCase{"shared_id_without_server", SECTIONS, "7", std::nullopt, std::nullopt, true},
        SectionCase{"shared_id_no_server_matches", SECTIONS, "7", "https://third.example", std::nullopt, true},
        SectionCase{"unknown_id_uses_the_environment_only", SECTIONS, "42", std::nullopt, std::nullopt},
        SectionCase{"no_id_and_one_section", "[only]\nenv_id = 1\n", std::nullopt, std::nullopt, "only"},
        SectionCase{"no_id_and_several_sections", SECTIONS, std::nullopt, std::nullopt, std::nullopt, true},
        SectionCase{"no_sections", "", "7", std::nullopt, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SessionSettings, ServerNamesAreTakenFromUrlsAsTheLoginDoes) {
  EXPECT_EQ(server_name_of("https://QOR.Example:8443/base"), "qor.example:8443");
  EXPECT_EQ(server_name_of("http://qor.example"), "qor.example");
  EXPECT_EQ(server_name_of("https://[::1]:9000"), "[::1]:9000");
  EXPECT_EQ(server_name_of("Qor.example:1"), "Qor.example:1");  // no scheme: as given
}

// In these cases ssl_option set to false forces SSL off, while true leaves the decision to the
// scheme of a URL and falls back to SSL when there is none.
struct ServerCase {
  const char* name;
  OptionalText server_option;
  bool ssl_option;
  OptionalText host_url;
  std::string expected_server;
  bool expected_ssl;
};

class SessionServer : public ::testing::TestWithParam<ServerCase> {};

TEST_P(SessionServer, FollowsTheHostUrlUnlessTheArgumentsDiffer) {
  const ServerCase& c = GetParam();
  config::AgentSettings args;
  args.server = c.server_option;
  args.ssl = c.ssl_option;
  config::KcSettings kc{{"host_url", c.host_url}, {"env_name", "Lab"}};
  const auto settings = session_settings(args, kc);
  EXPECT_EQ(settings.server, c.expected_server);
  EXPECT_EQ(settings.ssl, c.expected_ssl);
  EXPECT_EQ(settings.env_name, "Lab");
}

INSTANTIATE_TEST_SUITE_P(
    , SessionServer,
    ::testing::Values(ServerCase{"https_host_url", std::nullopt, true, "https://qor.example:8443", "qor.example:8443", true},
                      ServerCase{"http_host_url", std::nullopt, true, "http://qor.example", "qor.example", false},
                      ServerCase{"no_ssl_wins", std::nullopt, false, "https://qor.example", "qor.example", false},
                      ServerCase{"server_url_wins", "http://lab.example:81", true, "https://qor.example", "lab.example:81",
                                 false},
                      ServerCase{"bare_server_keeps_url_scheme", "lab.example", true, "http://qor.example",
                                 "lab.example", false},
                      ServerCase{"bare_server_without_host_url", "lab.example", true, std::nullopt, "lab.example", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SessionSettings, NoServerAnywhereIsAnError) {
  EXPECT_THROW(session_settings(config::AgentSettings{}, {}), SessionSettingsError);
}

class HeadlessSettings : public ::testing::Test {
 protected:
  HeadlessSettings() {
    // Variables set in the shell that runs the tests would otherwise take precedence over the
    // file, as QOR_VERIFY_SSL does in the first test below.
    for (const char* name : {"QOR_HOST_URL", "QOR_TOKEN_URL", "QOR_TVF_CLIENT_ID", "QOR_TVF_CLIENT_SECRET",
                             "QOR_EXEC_ENV_ID", "QOR_EXEC_ENV_NAME", "QOR_CERTIFICATE", "QOR_VERIFY_SSL"})
      env.unset(name);
    // The [bare] section leaves out the token URL and the client credentials on purpose, for the
    // test of missing settings. The doubled dollar sign in the secret is an escape and is read
    // back as a single one.
    args.config_file = dir.write("agent.ini", R"(
[lab]
env_id = 7
env_name = Lab 7
host_url = https://qor.example:8443
token_url = https://id.example/realms/qor/protocol/openid-connect/token
tvf_client_id = agent-7
tvf_client_secret = s$$cret
[bare]
env_id = 8
env_name = Lab 8
host_url = http://bare.example
)")
                           .string();
  }
  test::TempDir dir;
  test::EnvGuard env;
  config::AgentSettings args;
};

TEST_F(HeadlessSettings, TheSectionTheEnvironmentAndTheCommandLineMakeTheRecord) {
  args.env_id = "7";
  env.set("QOR_VERIFY_SSL", "0");
  const auto settings = headless_session_settings(args);
  EXPECT_EQ(settings.server, "qor.example:8443");
  EXPECT_TRUE(settings.ssl);
  EXPECT_EQ(settings.env_name, "Lab 7");
  EXPECT_EQ(settings.tvf_client_id, "agent-7");
  EXPECT_EQ(settings.tvf_client_secret, "s$cret");
  EXPECT_EQ(settings.verify_ssl, "0");  // the environment over the file
  EXPECT_EQ(settings.token_url, "https://id.example/realms/qor/protocol/openid-connect/token");
}

TEST_F(HeadlessSettings, MissingCredentialsAreAnErrorUnlessAFixedTokenIsGiven) {
  args.env_id = "8";
  // The exception is caught by hand because its text is checked too. FAIL() leaves the test at
  // once, so the second half does not run after a wrong success.
  try {
    headless_session_settings(args);
    FAIL() << "accepted a section without token URL";
  } catch (const config::MissingAgentSettingException& error) {
    EXPECT_STREQ(error.what(), "[token_url] not found in CLI args, env vars, or config file.");
  }
  // The same section is now enough: a fixed token makes the token URL and the client credentials
  // unnecessary, and they stay empty in the result instead of being filled in.
  args.token = "fixed";
  const auto settings = headless_session_settings(args);
  EXPECT_EQ(settings.server, "bare.example");
  EXPECT_FALSE(settings.ssl);
  EXPECT_FALSE(settings.token_url.has_value());
  EXPECT_FALSE(settings.tvf_client_id.has_value());
  EXPECT_FALSE(settings.tvf_client_secret.has_value());
  EXPECT_EQ(settings.token, "fixed");
}

TEST_F(HeadlessSettings, ANamedConfigurationFileThatIsNotThereIsSaidSoWithItsPath) {
  // The second path exists but is a directory, so existence alone does not satisfy the check.
  const struct {
    std::string file;
    std::string reason;
  } cases[] = {
      {(dir / "no" / "such.ini").string(), "does not exist"},
      {dir.path().string(), "is not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    args.config_file = c.file;
    // This flag marks the path as named by the user, which makes an unusable file an error. The
    // next test leaves it alone, and there a missing file is passed over.
    args.config_file_given = true;
    try {
      (void)headless_session_settings(args);
      // ADD_FAILURE() records the failure and goes on, so the other path is still tried.
      ADD_FAILURE() << "no error";
    } catch (const SessionSettingsError& error) {
      EXPECT_EQ(std::string(error.what()),
                "The configuration file '" + c.file + "' (given with -f or QOR_AGENT_CONFIG_FILE) " + c.reason);
    }
  }
}

TEST_F(HeadlessSettings, EverythingMayComeFromTheEnvironment) {
  // The path points to nothing, so the values checked below cannot have come from a file.
  args.config_file = (dir / "missing.ini").string();
  env.set("QOR_HOST_URL", "http://env.example:8080");
  env.set("QOR_TOKEN_URL", "http://env.example:8080/realms/qor/protocol/openid-connect/token");
  env.set("QOR_TVF_CLIENT_ID", "id");
  env.set("QOR_TVF_CLIENT_SECRET", "secret");
  env.set("QOR_EXEC_ENV_ID", "e");
  env.set("QOR_EXEC_ENV_NAME", "n");
  args.server = "http://env.example:8080";  // what the command line's default takes from QOR_HOST_URL
  const auto settings = headless_session_settings(args);
  EXPECT_EQ(settings.server, "env.example:8080");
  EXPECT_FALSE(settings.ssl);
  EXPECT_EQ(settings.env_id, "e");
}

}  // namespace
}  // namespace qor::agent
