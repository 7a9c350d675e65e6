#pragma once
// The TLS client settings of one execution environment: whether server certificates are
// verified and which authorities are trusted. Made once, shared by every transport (libcurl
// handles, the websocket client, the downloader) and by several threads; it never changes.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX
struct ssl_st;      // OpenSSL's SSL

namespace qor::utils {

// A failure of the TLS library while the settings are made (bad certificate text, ...). The
// message is OpenSSL's error text.
class SslError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SslContext {
 public:
  // verify: check the server's chain and host name. ca_pem: PEM text whose certificates are the
  // only trust anchors; none: the operating system's trust store. Throws SslError when ca_pem
  // is not PEM or holds no certificate.
  SslContext(bool verify, std::optional<std::string> ca_pem);

  // Trust anchors from a CA bundle file, checked when the connection is made.
  static std::shared_ptr<const SslContext> from_ca_file(std::string path, bool verify = true);

  bool verify() const { return verify_; }
  bool has_own_authorities() const { return ca_pem_.has_value(); }

  // Applies the settings to a libcurl easy handle.
  void configure(CURL* handle) const;

  // Applies the trust anchors and the verification mode to an OpenSSL client context (for
  // example boost::asio::ssl::context::native_handle()). Throws SslError.
  void configure(ssl_ctx_st* context) const;

  // Per connection: sets SNI and, when verifying, the host name the certificate must match.
  void configure_connection(ssl_st* connection, const std::string& host) const;

 private:
  struct Authorities;
  bool verify_;
  std::optional<std::string> ca_pem_;  // normalised PEM text
  std::optional<std::string> ca_file_;
  std::shared_ptr<const Authorities> authorities_;
};

// Literal backslash-n sequences become line breaks, so that a PEM text kept on one line of an
// INI file or an environment variable is a PEM block again.
std::string normalize_pem_text(std::string_view text);

// The TLS client settings from the two settings of an execution environment. An empty or
// absent certificate means the system trust store.
std::shared_ptr<const SslContext> create_ssl_context(bool verify_ssl = true,
                                                     const std::optional<std::string>& certificate = std::nullopt);

// How a caller states TLS verification: a flag (on: system trust store), a CA bundle path,
// or ready-made settings.
using TlsVerification = std::variant<bool, std::string, std::shared_ptr<const SslContext>>;

std::shared_ptr<const SslContext> to_ssl_context(const TlsVerification& verification);

}  // namespace qor::utils
