#pragma once
// The HTTP client a Client builds: base URL, default headers and cookies, a time limit and the
// redirect rule over a transport stack. Safe for several threads.

#include "iam/auth/http_transport.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::iam {

using utils::Headers;
using FormFields = std::vector<std::pair<std::string, std::string>>;

struct RequestOptions {
  Headers headers;
  std::string content;                            // raw body
  FormFields data;                                // a form body (application/x-www-form-urlencoded) instead of content
  std::optional<Seconds> timeout = std::nullopt;  // none: the client's
  std::optional<bool> follow_redirects = std::nullopt;  // none: the client's
};

class HttpClient {
 public:
  HttpClient(std::string base_url, Headers headers, std::map<std::string, std::string> cookies,
             std::optional<Seconds> timeout, bool follow_redirects, std::shared_ptr<HttpTransport> transport);

  // A URL with a scheme is used as it is; any other is appended to the base URL.
  HttpResponse request(const std::string& method, const std::string& url, RequestOptions options = {});
  HttpResponse get(const std::string& url, RequestOptions options = {}) {
    return request("GET", url, std::move(options));
  }
  HttpResponse post(const std::string& url, RequestOptions options = {}) {
    return request("POST", url, std::move(options));
  }

  void merge_headers(const Headers& headers);
  void merge_cookies(const std::map<std::string, std::string>& cookies);
  void set_timeout(std::optional<Seconds> timeout);
  void close();

  std::string resolve(const std::string& url) const;

 private:
  const std::string base_url_;
  const bool follow_redirects_;
  const std::shared_ptr<HttpTransport> transport_;
  mutable std::mutex mutex_;
  Headers headers_;
  std::map<std::string, std::string> cookies_;
  std::optional<Seconds> timeout_;
};

}  // namespace qor::iam
