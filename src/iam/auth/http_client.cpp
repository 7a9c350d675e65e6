/*
 * Builds each request from the client's defaults and the caller's options, then passes it to the
 * transport stack. The mutex guards the defaults that can change later; base URL, redirect rule
 * and transport are constant and are read without it.
 */
#include "iam/auth/http_client.hpp"

#include "utils/url.hpp"

namespace qor::iam {

HttpClient::HttpClient(std::string base_url, Headers headers, std::map<std::string, std::string> cookies,
                       std::optional<Seconds> timeout, bool follow_redirects, std::shared_ptr<HttpTransport> transport)
    : base_url_(std::move(base_url)),
      follow_redirects_(follow_redirects),
      transport_(std::move(transport)),
      headers_(std::move(headers)),
      cookies_(std::move(cookies)),
      timeout_(timeout) {
}

std::string HttpClient::resolve(const std::string& url) const {
  if (url.find("://") != std::string::npos) return url;
  std::string joined = base_url_;
  // Exactly one slash joins the parts when just one side or neither has it: base "svc/auth" with
  // "/token" gains a slash here and loses the leading one below, giving "svc/auth/token". An empty
  // url yields the base unchanged.
  if (!joined.empty() && joined.back() != '/' && !url.empty()) joined += '/';
  joined += !url.empty() && url.front() == '/' && !base_url_.empty() ? url.substr(1) : url;
  return joined;
}

HttpResponse HttpClient::request(const std::string& method, const std::string& url, RequestOptions options) {
  HttpRequest request;
  request.method = method;
  request.url = resolve(url);
  {
    // The lock covers only the copying of defaults, so a slow request does not hold up other
    // threads, and a later merge does not alter a request already under way.
    std::lock_guard lock(mutex_);
    request.headers = headers_;
    if (!cookies_.empty()) {
      std::string cookie;
      for (const auto& [name, value] : cookies_) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
      request.headers.set("Cookie", cookie);
    }
    request.timeout = options.timeout ? options.timeout : timeout_;
  }
  request.headers.merge(options.headers);
  // Form fields win over raw content, which is then ignored; a Content-Type from the caller or the
  // defaults is kept.
  if (!options.data.empty()) {
    request.body = utils::urlencode(options.data);
    if (!request.headers.contains("Content-Type"))
      request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  } else {
    request.body = std::move(options.content);
  }
  request.follow_redirects = options.follow_redirects.value_or(follow_redirects_);
  return transport_->handle_request(request);
}

void HttpClient::merge_headers(const Headers& headers) {
  std::lock_guard lock(mutex_);
  headers_.merge(headers);
}

void HttpClient::merge_cookies(const std::map<std::string, std::string>& cookies) {
  std::lock_guard lock(mutex_);
  for (const auto& [name, value] : cookies) cookies_[name] = value;
}

void HttpClient::set_timeout(std::optional<Seconds> timeout) {
  std::lock_guard lock(mutex_);
  timeout_ = timeout;
}

void HttpClient::close() {
  transport_->close();
}

}  // namespace qor::iam
