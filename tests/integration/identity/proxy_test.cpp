// The HTTP session behind a proxy: Debian's tinyproxy on 127.0.0.1 between the session and
// qor-sandbox, chosen through proxy variables set for the request under test only.
#include "running_sandbox.hpp"
#include "support/env_guard.hpp"
#include "support/ports.hpp"
#include "support/tinyproxy_process.hpp"
#include "utils/http_error.hpp"
#include "utils/http_session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace qor::test {
namespace {

class SessionBehindAProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TinyproxyProcess::available())
      GTEST_SKIP() << "tinyproxy is not installed (" << TinyproxyProcess::PROGRAM << "); apt-get install tinyproxy";
  }

  // Runs f with exactly these proxy variables set.
  template <class F>
  static auto with_proxy_variables(const std::map<std::string, std::string>& variables, F&& f) {
    EnvGuard guard;
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      guard.unset(name);
    for (const auto& [name, value] : variables) guard.set(name, value);
    return f();
  }
};

TEST_F(SessionBehindAProxy, RequestsGoThroughTheProxyWithTheDecodedCredentials) {
  RunningSandbox sandbox;
  TinyproxyProcess proxy({{"tester", "s3cret"}});
  const auto session = utils::create_requests_session();
  const std::string url = sandbox.url() + "/echo/through-the-proxy";
  const int status = with_proxy_variables({{"http_proxy", "tester:s3cr%65t@127.0.0.1:" + std::to_string(proxy.port())}},
                                          [&] { return session->get(url).status_code; });
  EXPECT_EQ(status, 404);  // the sandbox's answer, not the proxy's
  EXPECT_EQ(sandbox.requests("/echo/through-the-proxy").size(), 1u);
  EXPECT_EQ(requests_starting_with(proxy, "GET " + url + " ").size(), 1u) << proxy.log();
}

struct FailureCase {
  std::string name;
  std::function<std::map<std::string, std::string>(const std::string& proxy, const std::string& closed)> variables;
  bool tls;                  // an https:// URL, through a CONNECT tunnel
  std::string message_part;  // "{proxy}" and "{closed}" stand for the two proxies' URLs
};

std::string filled(std::string text, const std::string& proxy, const std::string& closed) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{proxy}", proxy}, {"{closed}", closed}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, mark.size(), value);
  }
  return text;
}

// What the proxy refused or what could not reach it: the error names the proxy (never its
// password) and counts as a failure to connect, for both a forwarded request and a tunnel.
TEST_F(SessionBehindAProxy, FailuresAtTheProxyNameTheProxy) {
  RunningSandbox sandbox;
  TinyproxyProcess proxy({{"tester", "s3cret"}});
  const std::string closed = "http://127.0.0.1:" + std::to_string(free_port());
  const auto wrong_password = [](const std::string& url) { return "http://tester:not-it@" + url.substr(7); };
  const std::vector<FailureCase> cases{
      {"closed port, forwarded",
       [](auto&, auto& c) {
         return std::map<std::string, std::string>{{"http_proxy", c}};
       },
       false, "Unable to connect to proxy {closed}: "},
      {"closed port, tunnel",
       [](auto&, auto& c) {
         return std::map<std::string, std::string>{{"all_proxy", c}};
       },
       true, "Unable to connect to proxy {closed}: "},
      {"no credentials, forwarded",
       [](auto& p, auto&) {
         return std::map<std::string, std::string>{{"http_proxy", p}};
       },
       false, "Proxy {proxy} refused the request: 407 Proxy Authentication Required"},
      {"no credentials, tunnel",
       [](auto& p, auto&) {
         return std::map<std::string, std::string>{{"https_proxy", p}};
       },
       true, "Proxy {proxy} refused the tunnel: CONNECT tunnel failed, response 407"},
      // tinyproxy answers wrong credentials with 401 (407 only when there are none); through a
      // tunnel its answer is still the proxy's own.
      {"wrong password, tunnel",
       [&](auto& p, auto&) {
         return std::map<std::string, std::string>{{"HTTPS_PROXY", wrong_password(p)}};
       },
       true, "Proxy {proxy} refused the tunnel: CONNECT tunnel failed, response 401"},
  };
  const auto session = utils::create_requests_session(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing listens for TLS there: only the proxy's answer can end the request.
    const std::string url = (c.tls ? "https://" : "http://") + sandbox.netloc() + "/echo/failure";
    try {
      with_proxy_variables(c.variables(proxy.url(), closed), [&] { return session->get(url); });
      ADD_FAILURE() << "no error";
    } catch (const utils::ConnectionError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(filled(c.message_part, proxy.url(), closed)), std::string::npos) << message;
      EXPECT_TRUE(error.during_connect()) << message;
      EXPECT_EQ(message.find("not-it"), std::string::npos) << message;
    }
  }
  EXPECT_TRUE(sandbox.requests("/echo/failure").empty());
}

TEST_F(SessionBehindAProxy, AMalformedProxyUrlFailsTheRequestWithoutShowingThePassword) {
  RunningSandbox sandbox;
  const auto session = utils::create_requests_session();
  try {
    with_proxy_variables({{"http_proxy", "socks9://tester:s3cret@127.0.0.1:1080"}},
                         [&] { return session->get(sandbox.url() + "/echo/malformed"); });
    FAIL() << "no error";
  } catch (const utils::RequestError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("'socks9://tester:****@127.0.0.1:1080' of http_proxy"), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
  EXPECT_TRUE(sandbox.requests("/echo/malformed").empty());
}

}  // namespace
}  // namespace qor::test
