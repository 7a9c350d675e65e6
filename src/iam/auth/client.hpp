#pragma once
// The settings holder of the identity library's HTTP clients, and the unauthenticated client
// through which every token request goes. The HTTP client is built on first use from the
// settings, once even when threads race for it.

#include "iam/auth/http_client.hpp"
#include "iam/auth/retry_transport_decorator.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qor::iam {

// Further settings handed to the HTTP layer when a client is built.
struct HttpArgs {
  SleepFunction sleep = utils::real_sleep;             // every wait of the transport stack
  std::shared_ptr<HttpTransport> transport = nullptr;  // replaces the client's own stack
  // Replaces only the libcurl transport at the bottom of the client's own stack.
  std::shared_ptr<HttpTransport> base_transport = nullptr;
};

struct ClientOptions {
  std::optional<bool> raise_on_unexpected_status = std::nullopt;  // none: the client class's default
  std::map<std::string, std::string> cookies = {};
  Headers headers = {};
  std::optional<Seconds> timeout = std::nullopt;
  utils::TlsVerification verify_ssl = true;
  bool follow_redirects = false;
  HttpArgs http_args = {};
};

class Client {
 public:
  explicit Client(std::string base_url, ClientOptions options = {});
  Client(const Client& other);  // the settings; the copy builds its own HTTP client
  Client& operator=(const Client&) = delete;
  virtual ~Client() = default;

  std::shared_ptr<HttpClient> get_http_client() const;
  void set_http_client(std::shared_ptr<HttpClient> client);

  // Merge into the HTTP client already built, and return a copy whose settings hold the merge.
  Client with_headers(const Headers& headers) const;
  Client with_cookies(const std::map<std::string, std::string>& cookies) const;
  Client with_timeout(std::optional<Seconds> timeout) const;

  // Closes the HTTP client (the end of a scoped use).
  void close();

  bool raise_on_unexpected_status() const { return options_.raise_on_unexpected_status.value_or(false); }
  const std::string& base_url() const { return base_url_; }
  const std::map<std::string, std::string>& cookies() const { return options_.cookies; }
  const Headers& headers() const { return options_.headers; }
  const std::optional<Seconds>& timeout() const { return options_.timeout; }
  const utils::TlsVerification& verify_ssl() const { return options_.verify_ssl; }
  bool follow_redirects() const { return options_.follow_redirects; }
  const HttpArgs& http_args() const { return options_.http_args; }

 protected:
  using TransportFactory = std::function<std::shared_ptr<HttpTransport>(const ClientOptions&)>;
  Client(std::string base_url, ClientOptions options, TransportFactory factory);

  // The options with raise_on_unexpected_status on unless the caller chose.
  static ClientOptions raising_by_default(ClientOptions options);

  // The merges of with_headers, with_cookies and with_timeout: applied to the HTTP client
  // already built, and returned as the settings of the copy.
  ClientOptions options_with_headers(const Headers& headers) const;
  ClientOptions options_with_cookies(const std::map<std::string, std::string>& cookies) const;
  ClientOptions options_with_timeout(std::optional<Seconds> timeout) const;

 private:
  std::string base_url_;
  ClientOptions options_;
  TransportFactory transport_factory_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<HttpClient> http_client_;
};

// Requests without authorization; status retries of idempotent methods and connection retries
// below (http_retry_transport). Redirects are not followed. It talks to the identity service:
// answers hold at most MAX_IDENTITY_ANSWER_BYTES.
class NoAuthClient : public Client {
 public:
  explicit NoAuthClient(std::string base_url, ClientOptions options = {});
};

}  // namespace qor::iam
