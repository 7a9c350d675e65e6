/*
 * Keeps a client's settings and builds an HTTP client from them only when one is first asked for,
 * choosing the transport stack through a factory function stored beside the settings. The settings
 * stay fixed after construction, so the mutex guards just the pointer to the built HTTP client. A
 * changed header, cookie or timeout goes into that HTTP client and into a copy of the options,
 * from which a new client is made.
 */
#include "iam/auth/client.hpp"

namespace qor::iam {
namespace {

std::shared_ptr<HttpTransport> plain_transport(const ClientOptions& options) {
  if (options.http_args.base_transport) return options.http_args.base_transport;
  return std::make_shared<CurlTransport>(options.verify_ssl, 0, options.http_args.sleep);
}

// The stack of NoAuthClient, the client of the identity service itself.
std::shared_ptr<HttpTransport> retry_transport(const ClientOptions& options) {
  return http_retry_transport({.verify = options.verify_ssl,
                               .sleep = options.http_args.sleep,
                               .base_transport = options.http_args.base_transport,
                               .max_body_bytes = MAX_IDENTITY_ANSWER_BYTES});
}

}  // namespace

Client::Client(std::string base_url, ClientOptions options)
    : Client(std::move(base_url), std::move(options), plain_transport) {
}

Client::Client(std::string base_url, ClientOptions options, TransportFactory factory)
    : base_url_(std::move(base_url)), options_(std::move(options)), transport_factory_(std::move(factory)) {
  // An unset choice becomes false here, so a class that wants true as its default must settle it
  // before this constructor runs, as NoAuthClient does through raising_by_default.
  if (!options_.raise_on_unexpected_status) options_.raise_on_unexpected_status = false;
}

ClientOptions Client::raising_by_default(ClientOptions options) {
  if (!options.raise_on_unexpected_status) options.raise_on_unexpected_status = true;
  return options;
}

Client::Client(const Client& other)
    : base_url_(other.base_url_), options_(other.options_), transport_factory_(other.transport_factory_) {
}

std::shared_ptr<HttpClient> Client::get_http_client() const {
  // The lock is held for the whole build, so threads that race here share one HTTP client. The
  // transport factory must not call back into this client, because the mutex is not recursive.
  std::lock_guard lock(mutex_);
  if (!http_client_) {
    auto transport = options_.http_args.transport ? options_.http_args.transport : transport_factory_(options_);
    http_client_ = std::make_shared<HttpClient>(base_url_, options_.headers, options_.cookies, options_.timeout,
                                                options_.follow_redirects, std::move(transport));
  }
  return http_client_;
}

void Client::set_http_client(std::shared_ptr<HttpClient> client) {
  std::lock_guard lock(mutex_);
  http_client_ = std::move(client);
}

ClientOptions Client::options_with_headers(const Headers& headers) const {
  std::lock_guard lock(mutex_);
  if (http_client_) http_client_->merge_headers(headers);
  ClientOptions merged = options_;
  merged.headers.merge(headers);
  return merged;
}

ClientOptions Client::options_with_cookies(const std::map<std::string, std::string>& cookies) const {
  std::lock_guard lock(mutex_);
  if (http_client_) http_client_->merge_cookies(cookies);
  ClientOptions merged = options_;
  for (const auto& [name, value] : cookies) merged.cookies[name] = value;
  return merged;
}

ClientOptions Client::options_with_timeout(std::optional<Seconds> timeout) const {
  std::lock_guard lock(mutex_);
  if (http_client_) http_client_->set_timeout(timeout);
  ClientOptions merged = options_;
  merged.timeout = timeout;
  return merged;
}

Client Client::with_headers(const Headers& headers) const {
  // Handing on the stored factory keeps the transport stack: the result for a NoAuthClient is a
  // plain Client, yet it still builds the retrying stack with the limit on answer size.
  return Client(base_url_, options_with_headers(headers), transport_factory_);
}

Client Client::with_cookies(const std::map<std::string, std::string>& cookies) const {
  return Client(base_url_, options_with_cookies(cookies), transport_factory_);
}

Client Client::with_timeout(std::optional<Seconds> timeout) const {
  return Client(base_url_, options_with_timeout(timeout), transport_factory_);
}

void Client::close() {
  std::shared_ptr<HttpClient> client;
  {
    std::lock_guard lock(mutex_);
    // The move leaves the member null, so the next get_http_client builds a new HTTP client, and
    // the closing below runs with the mutex free.
    client = std::move(http_client_);
  }
  if (client) client->close();
}

NoAuthClient::NoAuthClient(std::string base_url, ClientOptions options)
    : Client(std::move(base_url), raising_by_default(std::move(options)), retry_transport) {
}

}  // namespace qor::iam
