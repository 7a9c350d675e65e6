/*
 * Checks how the text of the verify_ssl setting becomes the decision to check certificates.
 * Checking is switched off only by a recognised off word; no value, blank text and unreadable text
 * keep it on, the last with a warning. The final test runs the whole path, from INI section and
 * environment through the merge to verify_ssl_enabled().
 */
#include "config/verify_ssl.hpp"

#include "config/ini_config_parser.hpp"
#include "config/kc_settings.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace qor::config {
namespace {

// Surrounding blanks and letter case do not matter, so " 0\t" means off. None of these values may
// log anything, not even the missing and blank ones.
TEST(VerifySsl, PlainOnAndOffWordsInAnyCaseAndNoValueOrAnEmptyOneMeansOn) {
  const struct {
    OptionalText value;
    bool enabled;
  } cases[] = {
      {"1", true},    {"true", true},       {"True", true},  {"YES", true},    {"on", true},
      {" on ", true}, {std::nullopt, true}, {"0", false},    {"false", false}, {"FALSE", false},
      {"No", false},  {"off", false},       {" 0\t", false}, {"", true},       {"  ", true},
  };
  for (const auto& [value, enabled] : cases) {
    test::LogCapture log;
    EXPECT_EQ(verify_ssl_enabled(value), enabled) << value.value_or("<none>");
    EXPECT_TRUE(log.lines().empty()) << value.value_or("<none>") << ": " << log.text();
  }
}

// The whole trimmed text has to match a known word: "o" is no short form of "off" or "on", "0 0"
// is not 0, and "2" and "-1" are not read as numbers. The warning repeats the value and the key
// name passed by the caller.
TEST(VerifySsl, AnUnreadableValueKeepsCheckingOnAndWarnsNamingTheKey) {
  for (const char* value : {"treu", "2", "disabled", "nein", "o", "0 0", "-1"}) {
    test::LogCapture log;
    EXPECT_TRUE(verify_ssl_enabled(value, "QOR_VERIFY_SSL")) << value;
    ASSERT_EQ(log.lines().size(), 1u) << value;
    EXPECT_NE(log.text().find("[WARNI]"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("[QOR_VERIFY_SSL]"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(std::string("'") + value + "'"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("stays on"), std::string::npos) << log.text();
  }
}

// What the INI section and QOR_VERIFY_SSL leave after the merge decides: an empty value on either
// side says nothing, so checking stays on unless the other side plainly turns it off.
TEST(VerifySsl, AnEmptyValueInTheFileAndTheEnvironmentKeepsCheckingOn) {
  const struct {
    std::optional<std::string> ini_line;  // none: no verify_ssl line (the default "1")
    std::optional<std::string> variable;  // none: QOR_VERIFY_SSL unset
    bool enabled;
  } cases[] = {
      {"verify_ssl =", "", true},  {std::nullopt, "", true},      {"verify_ssl =", std::nullopt, true},
      {"verify_ssl = 0", "", false}, {"verify_ssl =", "off", false}, {"verify_ssl = 1", "0", false},
  };
  for (const auto& c : cases) {
    test::EnvGuard env;
    // Clears the variables of all keys, since one left over from the shell could replace a value
    // of the section below.
    for (const auto key : KC_SETTINGS_KEYS) env.unset(std::string(kc_settings_env_var(key)));
    if (c.variable) env.set("QOR_VERIFY_SSL", *c.variable);
    IniConfigParser parser;
    // The other keys are filled in so that the merge does not throw for a missing one before
    // verify_ssl can be judged. A case without a line only adds a blank line.
    parser.read_ini_string("[Lab]\nhost_url = https://qor\ntoken_url = https://id/token\ntvf_client_id = lab\n"
                           "tvf_client_secret = s\nenv_id = lab\nenv_name = Lab\n" +
                           c.ini_line.value_or("") + "\n");
    KcSettings values = parse_keycloak_env_vars();
    merge_settings_and_env_vars(parser.get_config_items_by_section("Lab"), values, AgentSettings{});
    const std::string name = c.ini_line.value_or("<no line>") + " / " + c.variable.value_or("<unset>");
    // With "verify_ssl = 0" and an empty variable, the merge skips the variable and the file's "0"
    // turns checking off. With "verify_ssl = 1" and "0" in the variable, the environment wins and
    // checking is off as well.
    EXPECT_EQ(verify_ssl_enabled(kc_value(values, "verify_ssl")), c.enabled) << name;
  }
}

}  // namespace
}  // namespace qor::config
