#pragma once
// The blocking HTTP session on libcurl that every REST caller uses. One session may be used by
// many threads at once: each request runs on its own easy handle, and all of them share one
// connection cache, DNS cache, TLS session cache and cookie store. Each request goes through
// the proxy that the environment's proxy variables name for its URL (utils/proxy.hpp).

#include "utils/http_message.hpp"
#include "utils/retry_policy.hpp"
#include "utils/ssl_context.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qor::utils {

using SleepFunction = std::function<void(Seconds)>;

// Waits for real; the default of every retrying component. A stop requested for the thread's
// requests (RequestStopScope) ends the wait early.
void real_sleep(Seconds wait);

// The largest answer body a session keeps unless told otherwise: far beyond any REST answer, far
// below what would strain the machine.
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = std::size_t{64} << 20;

struct SessionOptions {
  int pool_connections = 10;                                 // hosts whose connections are kept
  int pool_maxsize = 10;                                     // connections kept per host
  std::shared_ptr<const RetryPolicy> max_retries = nullptr;  // none: every request is sent once
  bool pool_block = false;           // wait for a free connection when pool_maxsize are busy for a host
  Headers default_headers;           // sent with every request unless the request sets the same name
  SleepFunction sleep = real_sleep;  // waits between attempts (tests pass a recorder)
  std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;  // of each request that sets none
  std::optional<Seconds> timeout = std::nullopt;         // of each request that sets none
};

class HttpSession {
 public:
  explicit HttpSession(std::shared_ptr<const SslContext> ssl_context, SessionOptions options = {});
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Sends the request, repeating it as the retry policy says. Returns every reply that has a
  // status (error statuses included); throws RequestError subclasses for transport failures,
  // ResponseTooLarge for a body beyond the limit, RequestCancelled when the thread's
  // RequestStopScope is stopped. Redirects, when followed, are at most
  // MAX_REDIRECTS and never lead from "https" to "http".
  HttpResponse send(const HttpRequest& request) const;

  HttpResponse get(const std::string& url, const Headers& headers = {},
                   std::optional<Seconds> timeout = std::nullopt) const;
  HttpResponse post(const std::string& url, std::string body, const Headers& headers = {},
                    std::optional<Seconds> timeout = std::nullopt) const;

  bool verify() const { return ssl_context_->verify(); }
  const std::shared_ptr<const SslContext>& ssl_context() const { return ssl_context_; }

  Headers default_headers() const;
  void set_default_header(std::string_view name, std::string_view value);

 private:
  struct Shared;
  HttpResponse send_once(const HttpRequest& request) const;

  std::shared_ptr<const SslContext> ssl_context_;
  SessionOptions options_;
  mutable std::mutex headers_mutex_;
  std::unique_ptr<Shared> shared_;
};

// A session whose every connection uses create_ssl_context(verify_ssl, certificate). The asset
// store passes its own retry policy in options.max_retries; the login passes only the two
// settings. Throws SslError for a bad certificate text.
std::unique_ptr<HttpSession> create_requests_session(bool verify_ssl = true,
                                                     const std::optional<std::string>& certificate = std::nullopt,
                                                     SessionOptions options = {});

}  // namespace qor::utils
