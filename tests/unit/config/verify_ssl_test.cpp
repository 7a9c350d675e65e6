#include "config/verify_ssl.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace qor::config {
namespace {

TEST(VerifySsl, PlainOnAndOffWordsInAnyCaseAndNoValueMeansOn) {
  const struct {
    OptionalText value;
    bool enabled;
  } cases[] = {
      {"1", true},    {"true", true},       {"True", true},  {"YES", true},    {"on", true},
      {" on ", true}, {std::nullopt, true}, {"0", false},    {"false", false}, {"FALSE", false},
      {"No", false},  {"off", false},       {" 0\t", false}, {"", false},      {"  ", false},
  };
  for (const auto& [value, enabled] : cases) {
    test::LogCapture log;
    EXPECT_EQ(verify_ssl_enabled(value), enabled) << value.value_or("<none>");
    EXPECT_TRUE(log.lines().empty()) << value.value_or("<none>") << ": " << log.text();
  }
}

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

}  // namespace
}  // namespace qor::config
