// One pair of settings decides the trust of every TLS connection: libcurl sessions, the
// token check and Asio streams, against the sandbox serving TLS with its own CA.
#include "iam/auth/token_manager.hpp"
#include "iam/auth/token_verifier.hpp"
#include "running_sandbox.hpp"
#include "support/temp_dir.hpp"
#include "utils/http_error.hpp"
#include "utils/ssl_context_asio.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace qor::test {
namespace {

std::string one_line(const std::string& pem) {
  std::string out;
  for (const char c : pem) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// A TLS sandbox with its CA, and an unrelated CA made by the sandbox program for another folder.
class TlsSandbox : public ::testing::Test {
 protected:
  TlsSandbox() : sandbox({}, dir / "tls") {
    auto maker = process::ChildProcess::spawn({.argv = {QOR_SANDBOX, "--make-tls", (dir / "other").string()}});
    while (maker->read_line()) {
    }
    EXPECT_EQ(maker->wait(), 0);
    own_ca = read_file(dir / "tls" / "ca.pem");
    other_ca = read_file(dir / "other" / "ca.pem");
  }

  int status_with(bool verify, const std::optional<std::string>& certificate, const std::string& url) const {
    return utils::create_requests_session(verify, certificate)->get(url + "/ai/auth").status_code;
  }

  TempDir dir;
  RunningSandbox sandbox;
  std::string own_ca;
  std::string other_ca;
};

TEST_F(TlsSandbox, OneLineCaIsTrustedByAddressAndByName) {
  ASSERT_EQ(sandbox.url().rfind("https://", 0), 0u);
  ASSERT_EQ(own_ca.find("\\n"), std::string::npos);
  const std::string by_name = "https://localhost:" + std::to_string(sandbox.port());
  EXPECT_EQ(status_with(true, one_line(own_ca), sandbox.url()), 401);  // reached: no token sent
  EXPECT_EQ(status_with(true, one_line(own_ca), by_name), 401);
}

TEST_F(TlsSandbox, AnotherCaIsRefusedAsTlsError) {
  EXPECT_THROW(status_with(true, other_ca, sandbox.url()), utils::SslConnectionError);
  EXPECT_THROW(status_with(true, std::nullopt, sandbox.url()), utils::SslConnectionError);  // system store
  try {
    iam::verify_token(sandbox.netloc(), true, "token", true, other_ca);
    FAIL() << "accepted";
  } catch (const iam::TokenValidationException& error) {
    EXPECT_EQ(std::string(error.what()).rfind("SSL error: ", 0), 0u) << error.what();
    EXPECT_GT(std::string(error.what()).size(), std::string("SSL error: ").size());
  }
}

TEST_F(TlsSandbox, VerifyOffAcceptsAnyCertificate) {
  EXPECT_EQ(status_with(false, other_ca, sandbox.url()), 401);
  EXPECT_EQ(status_with(false, std::nullopt, sandbox.url()), 401);
  EXPECT_THROW(iam::verify_token(sandbox.netloc(), true, "not-a-token", false, other_ca),
               iam::TokenValidationException);
}

TEST_F(TlsSandbox, BadCertificateTextFailsBeforeAnyConnection) {
  EXPECT_THROW(iam::verify_token(sandbox.netloc(), true, "token", true, "-----BEGIN CERTIFICATE-----\\ngarbage"),
               utils::SslError);
  EXPECT_TRUE(sandbox.requests().empty());
}

// The token request, the token check and a session's request each offer the server HTTP/1.1
// and nothing else in the TLS hello (libcurl would add HTTP/2 by itself).
TEST_F(TlsSandbox, OnlyHttp11IsOffered) {
  const auto tls = utils::create_ssl_context(true, own_ca);
  auto config = iam::AuthConfig::from_token_url(sandbox.token_url());
  auto realm = config.KEYCLOAK_REALM;
  const auto manager = iam::TokenManager::client_credentials_grant(
      CLIENT_ID, CLIENT_SECRET, {.config = std::move(config), .realm = realm, .verify_ssl = tls});
  iam::verify_token(sandbox.netloc(), true, manager->access_token(), true, own_ca);
  status_with(true, own_ca, sandbox.url());

  const auto logged = sandbox.requests();
  ASSERT_EQ(logged.size(), 3u);
  for (const auto& request : logged) {
    EXPECT_EQ(request["alpn"], json::Json::array({"http/1.1"})) << request["path"];
  }
}

// The websocket client will configure Asio streams from the same settings.
bool asio_handshake(const utils::SslContext& settings, int port, const std::string& host) {
  namespace net = boost::asio;
  net::io_context io;
  auto context = utils::make_asio_ssl_context(settings);
  net::ssl::stream<net::ip::tcp::socket> stream(io, context);
  net::ip::tcp::resolver resolver(io);
  net::connect(stream.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
  utils::prepare_tls_stream(settings, stream, host);
  boost::system::error_code ec;
  stream.handshake(net::ssl::stream_base::client, ec);
  return !ec;
}

TEST_F(TlsSandbox, AsioStreamsTakeTheSameSettings) {
  EXPECT_TRUE(asio_handshake(*utils::create_ssl_context(true, one_line(own_ca)), sandbox.port(), "127.0.0.1"));
  EXPECT_TRUE(asio_handshake(*utils::create_ssl_context(true, own_ca), sandbox.port(), "localhost"));
  EXPECT_FALSE(asio_handshake(*utils::create_ssl_context(true, own_ca), sandbox.port(), "qor.example.com"));
  EXPECT_FALSE(asio_handshake(*utils::create_ssl_context(true, other_ca), sandbox.port(), "127.0.0.1"));
  EXPECT_TRUE(asio_handshake(*utils::create_ssl_context(false, other_ca), sandbox.port(), "qor.example.com"));
}

}  // namespace
}  // namespace qor::test
