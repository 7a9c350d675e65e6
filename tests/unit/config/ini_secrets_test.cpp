// The INI file holds client secrets: a new file is written owner-only, and an error in a secret's
// value names the key and never shows the value.
#include "config/ini_config_parser.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qor::config {
namespace {

std::string error_reading(const std::string& text) {
  IniConfigParser parser;
  parser.read_ini_string(text);
  try {
    parser.get_config_items_by_section("Lab");
    return "no error";
  } catch (const IniConfigError& error) {
    return error.what();
  }
}

TEST(IniSecrets, ReferenceErrorsInASecretNameTheKeyButNeverShowTheValue) {
  const char* broken_values[] = {
      "Hunter2-$x",                    // a lone "$"
      "Hunter2-${nothing}",            // a reference to nothing
      "Hunter2-${a:b:c}",              // too many colons
      "Hunter2-${",                    // an open reference
      "Hunter2-${tvf_client_secret}",  // itself, too deep
  };
  for (const char* key : {"tvf_client_secret", "password", "Admin_Password", "kc_secret_key"}) {
    for (const char* value : broken_values) {
      const std::string message = error_reading(std::string("[Lab]\n") + key + " = " + value + "\n");
      EXPECT_EQ(message.find("Hunter2"), std::string::npos) << key << " = " << value << ": " << message;
      EXPECT_NE(message.find("[Sensitive]"), std::string::npos) << key << " = " << value << ": " << message;
    }
  }
  // A reference from another key into a broken secret shows the secret's own value no more.
  const std::string through = error_reading("[Lab]\nhost_url = ${tvf_client_secret}\ntvf_client_secret = Hunter2-$x\n");
  EXPECT_EQ(through.find("Hunter2"), std::string::npos) << through;
}

TEST(IniSecrets, OtherKeysStillShowTheirValueToFindTheMistake) {
  const std::string message = error_reading("[Lab]\nhost_url = https://qor$x\n");
  EXPECT_NE(message.find("found: '$x'"), std::string::npos) << message;
  const std::string missing = error_reading("[Lab]\nhost_url = https://${host}\n");
  EXPECT_NE(missing.find("Raw value: 'https://${host}'"), std::string::npos) << missing;
}

TEST(IniSecrets, SettingABrokenSecretNamesNoValue) {
  IniConfigParser parser;
  try {
    parser.add_configurations_to_section("Lab", {{"tvf_client_secret", "Hunter2-$x"}});
    FAIL() << "accepted";
  } catch (const InterpolationSyntaxError& error) {
    EXPECT_EQ(std::string(error.what()).find("Hunter2"), std::string::npos) << error.what();
  }
}

// A new file is the owner's alone; an existing one becomes so once a secret is written into it,
// and otherwise keeps its permissions.
TEST(IniSecrets, AFileThatHoldsASecretIsTheOwnersAlone) {
  const mode_t previous = ::umask(022);
  const auto mode_of = [](const std::filesystem::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return status.st_mode & 0777;
  };
  const struct {
    const char* name;
    std::optional<std::string> existing;  // none: no file yet
    unsigned existing_mode;
    ConfigItems written;
    unsigned mode;
  } cases[] = {
      {"new, with a secret", std::nullopt, 0, {{"tvf_client_secret", "s3cret"}}, 0600},
      {"new, without", std::nullopt, 0, {{"host_url", "https://qor"}}, 0600},
      {"existing, a client secret written", "[Old]\nk = v\n", 0640, {{"tvf_client_secret", "s3cret"}}, 0600},
      {"existing, a password written", "[Old]\nk = v\n", 0644, {{"Admin_Password", "pw"}}, 0600},
      {"existing, holding a secret already", "[Old]\ntvf_client_secret = old\n", 0644, {{"host_url", "https://qor"}},
       0600},
      {"existing, no secret", "[Old]\nk = v\n", 0640, {{"host_url", "https://qor"}}, 0640},
      {"existing, an empty secret", "[Old]\nk = v\n", 0640, {{"tvf_client_secret", ""}}, 0640},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto file = dir / "agent.ini";
    if (c.existing) {
      dir.write("agent.ini", *c.existing);
      std::filesystem::permissions(file, std::filesystem::perms(c.existing_mode));
    }
    IniConfigParser parser;
    parser.read_ini_file(file);
    parser.add_configurations_to_section("Lab", c.written);
    parser.write_file(file);
    EXPECT_EQ(mode_of(file), c.mode) << c.name;
    IniConfigParser reread;
    reread.read_ini_file(file);
    EXPECT_EQ(reread.get("Lab", c.written.front().first), c.written.front().second) << c.name;
  }
  ::umask(previous);
}

}  // namespace
}  // namespace qor::config
