#include "utils/connection_warnings.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace qor::utils {
namespace {

TEST(ConnectionWarnings, EachUnprotectedUrlAndTlsWithoutCheckingIsNamedOnce) {
  const struct {
    std::vector<std::string> urls;
    bool verify;
    std::vector<std::string> lines;
  } cases[] = {
      {{"https://qor.example.com", "https://id.example.com/realms/qor/protocol/openid-connect/token"}, true, {}},
      {{"wss://qor.example.com:8443"}, true, {}},
      {{"http://qor.example.com:8080/"},
       true,
       {"Start: http://qor.example.com:8080 is reached without TLS: tokens, scripts and suites travel unencrypted "
        "and can be read and changed on the way"}},
      {{"ws://127.0.0.1:5000"}, false, {"Start: ws://127.0.0.1:5000 is reached without TLS"}},
      {{"https://qor.example.com", "https://id.example.com:8443/token"},
       false,
       {"Start: TLS certificate checking is off (verify_ssl), so any server can pose as https://qor.example.com or "
        "https://id.example.com:8443"}},
      {{"https://qor.example.com", "http://id.example.com/token"},
       false,
       {"Start: http://id.example.com is reached without TLS",
        "Start: TLS certificate checking is off (verify_ssl), so any server can pose as https://qor.example.com\n"}},
  };
  for (const auto& [urls, verify, lines] : cases) {
    test::LogCapture log;
    warn_unprotected_connections("Start", urls, verify);
    ASSERT_EQ(log.lines().size(), lines.size()) << urls.front() << "\n" << log.text();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE((log.lines()[i] + "\n").find("[WARNI] " + lines[i]), std::string::npos) << log.lines()[i];
    }
  }
}

TEST(ConnectionWarnings, UrlsAreNamedWithoutTheirUserInformation) {
  test::LogCapture log;
  warn_unprotected_connections("Login", {"http://agent:s3cret@[::1]:8080/path?token=abc"}, true);
  EXPECT_NE(log.text().find("Login: http://[::1]:8080 is reached without TLS"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("token=abc"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace qor::utils
