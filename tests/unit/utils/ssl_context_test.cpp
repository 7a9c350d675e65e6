#include "utils/ssl_context.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace qor::utils {
namespace {

const std::string CA_PEM =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBrTCCAVOgAwIBAgIUIfPcYhPMp/lnDqsQ1UXVxzaiDIowCgYIKoZIzj0EAwIw\n"
    "KzESMBAGA1UECgwJcW9yIHRlc3RzMRUwEwYDVQQDDAx1bml0IHRlc3QgQ0EwIBcN\n"
    "MjYxMjE2MDkxNDU0WhgPMjEyNjExMjIwOTE0NTRaMCsxEjAQBgNVBAoMCXFvciB0\n"
    "ZXN0czEVMBMGA1UEAwwMdW5pdCB0ZXN0IENBMFkwEwYHKoZIzj0CAQYIKoZIzj0D\n"
    "AQcDQgAEiWGn1Nk3JgOU7QU0GL7BPiDm+7EMbTuqWj3kwJwBgqndpcDaRRd419N4\n"
    "4339HgUbRaejo3h8YNf3m2acLlrLr6NTMFEwHQYDVR0OBBYEFDtOvhvD1RBLfLU7\n"
    "Vr4qI9/Dq0RIMB8GA1UdIwQYMBaAFDtOvhvD1RBLfLU7Vr4qI9/Dq0RIMA8GA1Ud\n"
    "EwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIhAKL6U9UBwdryaO8GsnZl//LN\n"
    "dH7F0PBL1BG/RWcfDTlDAiByB+LwTZar65pmXH/n/nmf1bszondrhQ2S2u253cvK\n"
    "/w==\n"
    "-----END CERTIFICATE-----\n";

std::string one_line(const std::string& pem) {
  std::string out;
  for (const char c : pem) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// The trust anchors and verification mode an OpenSSL context ends up with.
struct Applied {
  int verify_mode;
  int anchors;
};

Applied apply(const SslContext& settings) {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  settings.configure(ctx.get());
  return Applied{SSL_CTX_get_verify_mode(ctx.get()),
                 sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx.get())))};
}

TEST(SslContext, OneLinePemWithLiteralBackslashNIsTheSameCertificate) {
  EXPECT_EQ(normalize_pem_text(one_line(CA_PEM)), CA_PEM);
  const auto settings = create_ssl_context(true, one_line(CA_PEM));
  EXPECT_TRUE(settings->has_own_authorities());
  const Applied applied = apply(*settings);
  EXPECT_EQ(applied.anchors, 1);  // exactly the given CA, not the system store
  EXPECT_EQ(applied.verify_mode, SSL_VERIFY_PEER);
}

TEST(SslContext, EveryCertificateOfTheTextIsAnAnchor) {
  EXPECT_EQ(apply(*create_ssl_context(true, CA_PEM + CA_PEM)).anchors, 1);  // the same one twice is one anchor
}

TEST(SslContext, TextThatIsNotACertificateFailsWhenMade) {
  const std::string damaged = [] {
    std::string pem = CA_PEM;
    pem.replace(pem.find("MIIB"), 4, "!!!!");
    return pem;
  }();
  for (const std::string& text :
       {std::string("not a certificate"), std::string("-----BEGIN CERTIFICATE-----\n"), damaged,
        std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")}) {
    SCOPED_TRACE(text);
    try {
      create_ssl_context(true, text);
      FAIL() << "accepted";
    } catch (const SslError& error) {
      EXPECT_NE(std::string(error.what()).find("error:"), std::string::npos) << error.what();  // OpenSSL's text
    }
  }
}

TEST(SslContext, NoTextMeansTheSystemStore) {
  for (const auto& certificate : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const auto settings = create_ssl_context(true, certificate);
    EXPECT_FALSE(settings->has_own_authorities());
    EXPECT_TRUE(settings->verify());
  }
}

TEST(SslContext, VerifyOffKeepsTheCaButChecksNothing) {
  const auto settings = create_ssl_context(false, CA_PEM);
  EXPECT_TRUE(settings->has_own_authorities());
  const Applied applied = apply(*settings);
  EXPECT_EQ(applied.verify_mode, SSL_VERIFY_NONE);
  EXPECT_EQ(applied.anchors, 1);
}

TEST(SslContext, HostNameIsCheckedOnlyWhenVerifying) {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  for (const bool verify : {true, false}) {
    SSL* connection = SSL_new(ctx.get());
    create_ssl_context(verify, CA_PEM)->configure_connection(connection, "sandbox.example");
    const char* host = X509_VERIFY_PARAM_get0_host(SSL_get0_param(connection), 0);
    EXPECT_EQ(host != nullptr && std::string(host) == "sandbox.example", verify);
    EXPECT_STREQ(SSL_get_servername(connection, TLSEXT_NAMETYPE_host_name), "sandbox.example");
    SSL_free(connection);
  }
  SSL* connection = SSL_new(ctx.get());
  create_ssl_context(true)->configure_connection(connection, "127.0.0.1");  // an address: no SNI
  EXPECT_EQ(SSL_get_servername(connection, TLSEXT_NAMETYPE_host_name), nullptr);
  SSL_free(connection);
}

TEST(SslContext, VerificationSettingsOfEveryForm) {
  EXPECT_TRUE(to_ssl_context(true)->verify());
  EXPECT_FALSE(to_ssl_context(false)->verify());
  const auto given = create_ssl_context(false, CA_PEM);
  EXPECT_EQ(to_ssl_context(given), given);
  EXPECT_TRUE(to_ssl_context(std::string("/nonexistent/ca.pem"))->verify());
}

}  // namespace
}  // namespace qor::utils
