/*
 * Writes the decision of proxy_for_url into a libcurl handle and words failures by where they
 * happened. use_proxy_for comes before the transfer; its result is then handed to the other
 * functions, which take an empty one to mean a direct connection. The tunnel status is read from
 * the handle, so ask for it before the handle runs another transfer.
 */
#include "utils/curl_proxy.hpp"

#include "utils/http_status.hpp"

namespace qor::utils {
namespace {

// The status of the proxy's answer to CONNECT; 0 when there was no tunnel.
long tunnel_status(CURL* handle) {
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &status) != CURLE_OK) return 0;
  return status;
}

bool refused_tunnel(CURL* handle) {
  const long status = tunnel_status(handle);
  // 0 is no answer and so no refusal; 200 to 299 opened the tunnel, while 407 or 502 count as
  // refused.
  return status != 0 && (status < 200 || status > 299);
}

}  // namespace

std::optional<Proxy> use_proxy_for(CURL* handle, const std::string& url) {
  // No second decision by libcurl from no_proxy: ours is the only one.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  std::optional<Proxy> proxy;
  try {
    proxy = proxy_for_url(url);
  } catch (...) {
    // Clears the proxy that a reused handle may still carry before the error goes on to the
    // caller.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    throw;
  }
  if (!proxy) {
    curl_easy_setopt(handle, CURLOPT_PROXY, "");  // "": direct, whatever the environment says
    // Null drops the user name and password left by an earlier use of the handle.
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, nullptr);
    return proxy;
  }
  // libcurl copies string options, so the temporary text may end with this statement.
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy->shown().c_str());
  curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxy->user ? proxy->user->c_str() : nullptr);
  curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxy->password ? proxy->password->c_str() : nullptr);
  return proxy;
}

bool failed_at_proxy(CURL* handle, CURLcode code, const std::optional<Proxy>& proxy) {
  if (!proxy) return false;
  // With a proxy set, the connection curl makes is the one to the proxy, so a failed connect is
  // the proxy's too.
  return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT || code == CURLE_PROXY ||
         refused_tunnel(handle);
}

std::string transfer_failure_text(CURL* handle, CURLcode code, const std::string& detail,
                                  const std::optional<Proxy>& proxy) {
  if (!proxy) return detail;
  const std::string shown = proxy->shown();
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY: return "Unable to resolve proxy " + shown + ": " + detail;
    case CURLE_COULDNT_CONNECT: return "Unable to connect to proxy " + shown + ": " + detail;
    case CURLE_PROXY: return "Proxy " + shown + " failed: " + detail;
    default: break;
  }
  // A refused CONNECT is told by its status and not by the curl code, so it is looked up after the
  // codes above.
  if (refused_tunnel(handle)) return "Proxy " + shown + " refused the tunnel: " + detail;
  return detail + " (through proxy " + shown + ")";
}

std::optional<std::string> proxy_refusal_text(long status, const std::string& reason,
                                              const std::optional<Proxy>& proxy) {
  if (!proxy || status != 407) return std::nullopt;
  // A reply can lack a reason phrase, as in HTTP/2; the phrase then comes from the status number.
  const std::string phrase = reason.empty() ? std::string(http_status(static_cast<int>(status)).phrase) : reason;
  return "Proxy " + proxy->shown() + " refused the request: " + std::to_string(status) + " " + phrase;
}

}  // namespace qor::utils
