#include "utils/proxy.hpp"

#include "support/ports.hpp"
#include "utils/curl_global.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>

namespace qor::utils {
namespace {

using Variables = std::map<std::string, std::string>;

Environment environment_of(Variables variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

// The proxy's shown form, or "direct".
std::string decision(std::string_view url, const Variables& variables) {
  const auto proxy = proxy_for_url(url, environment_of(variables));
  return proxy ? proxy->shown() : "direct";
}

struct DecisionCase {
  std::string url;
  Variables variables;
  std::string expected;
};

TEST(ProxyDecision, FollowsTheSchemesVariablesThenAllProxy) {
  const std::vector<DecisionCase> cases{
      {"http://server:8080/x", {}, "direct"},
      {"http://server/x", {{"http_proxy", "http://p1:3128"}}, "http://p1:3128"},
      // The upper-case HTTP_PROXY is never read, but HTTPS_PROXY is.
      {"http://server/x", {{"HTTP_PROXY", "http://p1:3128"}}, "direct"},
      {"https://server/x", {{"HTTPS_PROXY", "http://p2:3128"}}, "http://p2:3128"},
      {"https://server/x", {{"https_proxy", "http://p1:1"}, {"HTTPS_PROXY", "http://p2:2"}}, "http://p1:1"},
      {"https://server/x", {{"http_proxy", "http://p1:1"}}, "direct"},
      {"http://server/x", {{"https_proxy", "http://p1:1"}}, "direct"},
      // The websocket schemes take the variables of their HTTP counterparts.
      {"ws://server/ttws", {{"http_proxy", "p1:1"}, {"https_proxy", "p2:2"}}, "http://p1:1"},
      {"wss://server/ttws", {{"http_proxy", "p1:1"}, {"https_proxy", "p2:2"}}, "http://p2:2"},
      {"WSS://server/ttws", {{"HTTPS_PROXY", "p2:2"}}, "http://p2:2"},
      {"ws://server/ttws", {{"HTTP_PROXY", "p1:1"}}, "direct"},
      // all_proxy and ALL_PROXY come after the scheme's variable.
      {"http://server/x", {{"all_proxy", "http://pa:1"}}, "http://pa:1"},
      {"https://server/x", {{"ALL_PROXY", "http://pA:2"}}, "http://pa:2"},
      {"https://server/x", {{"all_proxy", "pa:1"}, {"ALL_PROXY", "pA:2"}}, "http://pa:1"},
      {"https://server/x", {{"https_proxy", "p2:2"}, {"all_proxy", "pa:1"}}, "http://p2:2"},
      {"http://server/x", {{"HTTP_PROXY", "p1:1"}, {"ALL_PROXY", "pa:9"}}, "http://pa:9"},
      // An empty variable counts as unset.
      {"http://server/x", {{"http_proxy", ""}, {"all_proxy", "pa:1"}}, "http://pa:1"},
      {"https://server/x", {{"https_proxy", ""}, {"HTTPS_PROXY", "p2:2"}}, "http://p2:2"},
      // no_proxy, then NO_PROXY, exempts hosts from every variable.
      {"http://server/x", {{"http_proxy", "p1:1"}, {"no_proxy", "server"}}, "direct"},
      {"https://server/x", {{"all_proxy", "pa:1"}, {"NO_PROXY", "server"}}, "direct"},
      {"https://server/x", {{"all_proxy", "pa:1"}, {"no_proxy", "other"}, {"NO_PROXY", "server"}}, "http://pa:1"},
      {"https://server/x", {{"all_proxy", "pa:1"}, {"no_proxy", ""}, {"NO_PROXY", "server"}}, "direct"},
      {"ws://Server.Lab.Example:8080/ttws", {{"http_proxy", "p1:1"}, {"no_proxy", "lab.example"}}, "direct"},
      {"wss://[::1]:8443/ttws", {{"https_proxy", "p2:2"}, {"no_proxy", "::1"}}, "direct"},
      {"http://127.0.0.1:8080/x", {{"http_proxy", "p1:1"}, {"no_proxy", "127.0.0.0/8"}}, "direct"},
      {"http://server/x", {{"http_proxy", "p1:1"}, {"no_proxy", "*"}}, "direct"},
      // The variable that does not apply is not read, malformed or not.
      {"http://server/x", {{"https_proxy", "ftp://bad"}}, "direct"},
      {"http://server/x", {{"http_proxy", "ftp://bad"}, {"no_proxy", "server"}}, "direct"},
  };
  for (const auto& c : cases) EXPECT_EQ(decision(c.url, c.variables), c.expected) << c.url;
}

TEST(ProxyDecision, AMalformedProxyIsAnErrorNamingTheVariableWithoutThePassword) {
  try {
    decision("https://server/x", {{"HTTPS_PROXY", "http://tester:s3cret@proxy.lab:99999"}});
    FAIL() << "no error";
  } catch (const ProxyError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("HTTPS_PROXY"), std::string::npos) << message;
    EXPECT_NE(message.find("http://tester:****@proxy.lab:99999"), std::string::npos) << message;
    EXPECT_NE(message.find("port"), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
}

TEST(ProxyDecision, ReadsTheProcessEnvironmentAtEachDecision) {
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  ::setenv("https_proxy", "http://first:1", 1);
  EXPECT_EQ(proxy_for_url("https://server/")->shown(), "http://first:1");
  ::setenv("https_proxy", "http://second:2", 1);
  EXPECT_EQ(proxy_for_url("https://server/")->shown(), "http://second:2");
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("all_proxy");
  ::unsetenv("ALL_PROXY");
  EXPECT_FALSE(proxy_for_url("https://server/"));
}

struct ParseCase {
  std::string text;
  Proxy expected;
};

TEST(ProxyUrl, ParsesSchemeHostPortAndDecodedCredentials) {
  const std::vector<ParseCase> cases{
      {"proxy.lab", {"http", "proxy.lab", 1080, {}, {}}},
      {"proxy.lab:3128", {"http", "proxy.lab", 3128, {}, {}}},
      {"http://proxy.lab:3128/", {"http", "proxy.lab", 3128, {}, {}}},
      {"HTTP://Proxy.LAB:3128", {"http", "proxy.lab", 3128, {}, {}}},
      {"http://proxy.lab", {"http", "proxy.lab", 1080, {}, {}}},
      {"http://proxy.lab:", {"http", "proxy.lab", 1080, {}, {}}},
      {"https://proxy.lab", {"https", "proxy.lab", 443, {}, {}}},
      {"socks5h://127.0.0.1:1081", {"socks5h", "127.0.0.1", 1081, {}, {}}},
      {"http://[::1]:3128", {"http", "::1", 3128, {}, {}}},
      {"http://[FD00::1]", {"http", "fd00::1", 1080, {}, {}}},
      {"http://tester:secret@proxy:8080", {"http", "proxy", 8080, "tester", "secret"}},
      {"http://us%40er:p%3Ass%25w%2f@proxy:8080", {"http", "proxy", 8080, "us@er", "p:ss%w/"}},
      {"http://tester@proxy:8080", {"http", "proxy", 8080, "tester", {}}},
      {"http://tester:@proxy", {"http", "proxy", 1080, "tester", ""}},
      {"http://a:b@c@proxy:1", {"http", "proxy", 1, "a", "b@c"}},
      {"http://u:50%zz%4@proxy", {"http", "proxy", 1080, "u", "50%zz%4"}},
      {"tester:pw@proxy:3128", {"http", "proxy", 3128, "tester", "pw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_proxy_url(c.text), c.expected);
  }
  EXPECT_EQ(parse_proxy_url("http://[::1]:3128").shown(), "http://[::1]:3128");
  EXPECT_EQ(parse_proxy_url("http://tester:secret@proxy:8080").shown(), "http://proxy:8080");
}

TEST(ProxyUrl, RejectsMalformedUrlsWithAMessageThatKeepsThePasswordHidden) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ftp://proxy:21", "scheme 'ftp'"},
      {"http://", "no host"},
      {"http://:3128", "no host"},
      {"http://u:secret@:3128", "no host"},
      {"http://proxy:0", "port '0'"},
      {"http://proxy:65536", "port '65536'"},
      {"http://proxy:12ab", "port '12ab'"},
      {"http://proxy:-1", "port '-1'"},
      {"http://[::1:3128", "closing ']'"},
      {"http://[proxy]:3128", "not an IPv6 address"},
      {"http://[::1]x", "after the IPv6 address"},
      {"http://pro xy:3128", "blanks"},
      {"http://pr!oxy:3128", "not a host name"},
      {"http://u:secret@proxy:99999", "u:****@proxy:99999"},
  };
  for (const auto& [text, part] : cases) {
    SCOPED_TRACE(text);
    try {
      (void)parse_proxy_url(text);
      ADD_FAILURE() << "accepted";
    } catch (const ProxyError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(part), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
}

TEST(ProxyUrl, MaskingHidesOnlyThePassword) {
  EXPECT_EQ(masked_proxy_url("http://tester:secret@proxy:1/x"), "http://tester:****@proxy:1/x");
  EXPECT_EQ(masked_proxy_url("tester:secret@proxy:1"), "tester:****@proxy:1");
  EXPECT_EQ(masked_proxy_url("http://tester@proxy:1"), "http://tester@proxy:1");
  EXPECT_EQ(masked_proxy_url("http://proxy:1/a:b@c"), "http://proxy:1/a:b@c");
  EXPECT_EQ(masked_proxy_url("http://a:b@c@proxy"), "http://a:****@proxy");
}

struct NoProxyCase {
  std::string host;
  std::string list;
  bool exempt;
};

// Host names and IPv4 addresses, as curl 7.88 reads them (libcurl checks every row below).
const std::vector<NoProxyCase> CURL_CASES{
    {"localhost", "localhost", true},
    {"localhost", "", false},
    {"LOCALHOST", "localhost", true},
    {"localhost", "LocalHost", true},
    {"localhost", "localhost.", true},
    {"localhost", ".localhost", true},
    {"localhost.", "localhost", true},
    {"localhost", "host", false},
    {"localhost", "localhost:8080", false},
    {"localhost", "*", true},
    {"localhost", "*,other", false},
    {"localhost", "other *", false},
    {"localhost", "other localhost", true},
    {"localhost", "other,,  localhost", true},
    {"localhost", " other\t, localhost ,", true},
    {"www.example.com", "example.com", true},
    {"www.example.com", ".example.com", true},
    {"a.b.example.com", "b.example.com", true},
    {"nonexample.com", "example.com", false},
    {"example.com", "www.example.com", false},
    {"www.example.com", "com", true},
    {"www.example.com", "ww.example.com", false},
    {"127.0.0.1", "127.0.0.1", true},
    {"127.0.0.1", " 127.0.0.1 ", true},
    {"127.0.0.1", "127.0.0.2", false},
    {"127.0.0.1", "127.0.0.0/8", true},
    {"127.9.8.7", "127.0.0.0/8", true},
    {"127.1.2.3", "127.1.0.0/16", true},
    {"127.2.2.3", "127.1.0.0/16", false},
    {"127.0.0.1", "127.0.0.0/31", true},
    {"127.0.0.1", "127.0.0.2/31", false},
    {"127.0.0.1", "127.0.0.1/32", true},
    {"127.0.0.1", "127.0.0.1/33", false},
    {"127.0.0.1", "127.0.0.0/0", false},  // no bits: the one address
    {"127.0.0.1", "127.0.0.1/0", true},
    {"127.0.0.1", "127.0.0.1:8080", false},
    {"127.0.0.1", "127.0.0", false},
    {"127.0.0.1", "localhost", false},
    {"127.0.0.1", "*.0.0.1", false},
    {"127.0.0.1", "0.0.1", false},
};

TEST(NoProxy, MatchesNamesAndIPv4AddressesAsCurl) {
  for (const auto& c : CURL_CASES)
    EXPECT_EQ(no_proxy_matches(c.host, c.list), c.exempt) << c.host << " / '" << c.list << "'";
}

// IPv6 addresses compare as addresses, and ranges work (curl 7.88 compares them as text).
TEST(NoProxy, MatchesIPv6AddressesAndRanges) {
  const std::vector<NoProxyCase> cases{
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"::1", "[::1]", true},
      {"::1", "0:0::1", true},
      {"::1", "::2", false},
      {"fd00::5", "fd00::/8", true},
      {"fe00::5", "fd00::/8", false},
      {"::1", "::/127", true},
      {"::2", "::/127", false},
      {"::1", "::2/126", true},
      {"::1", "::1/129", false},
      {"::1", "localhost", false},
      {"fd00::5", "[fd00::]/16", true},
      {"::1", "*", true},
      {"::ffff:7f00:1", "127.0.0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(no_proxy_matches(c.host, c.list), c.exempt) << c.host << " / '" << c.list << "'";
}

// libcurl's own reading of the same rows: a proxy and the server are two closed loopback ports,
// and the port libcurl tried tells which way it went. Names are pinned to 127.0.0.1 and every
// address of the table lies in 127.0.0.0/8, so nothing leaves the machine.
TEST(NoProxy, LibcurlAgreesWithEveryRow) {
  ensure_curl_initialized();
  const int proxy_port = test::free_port();
  int server_port = test::free_port();
  while (server_port == proxy_port) server_port = test::free_port();
  for (const auto& c : CURL_CASES) {
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    const std::string url = "http://" + c.host + ":" + std::to_string(server_port) + "/";
    const std::string pin = c.host + ":" + std::to_string(server_port) + ":127.0.0.1";
    curl_slist* resolve = curl_slist_append(nullptr, pin.c_str());
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_port);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, c.list.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    EXPECT_EQ(curl_easy_perform(easy), CURLE_COULDNT_CONNECT) << error;
    // "Failed to connect to 127.0.0.1 port 4711 after 0 ms: ..."
    const std::string text = error;
    const bool direct = text.find(" port " + std::to_string(server_port) + " ") != std::string::npos;
    const bool proxied = text.find(" port " + std::to_string(proxy_port) + " ") != std::string::npos;
    EXPECT_NE(direct, proxied) << text;
    EXPECT_EQ(direct, c.exempt) << c.host << " / '" << c.list << "': " << text;
    curl_slist_free_all(resolve);
    curl_easy_cleanup(easy);
  }
}

}  // namespace
}  // namespace qor::utils
