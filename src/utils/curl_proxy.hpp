#pragma once
// The proxy decision applied to libcurl handles, and the texts of failures that happened at
// the proxy. libcurl is told the decision outright (and takes no second one from the
// environment), so an HTTP request and the websocket always agree on the way they take.

#include "utils/proxy.hpp"

#include <curl/curl.h>

#include <optional>
#include <string>

namespace qor::utils {

// Sets the handle's proxy for url: the proxy of proxy_for_url with its credentials, or none.
// Returns the proxy taken. Throws ProxyError when the variable that applies is not usable.
std::optional<Proxy> use_proxy_for(CURL* handle, const std::string& url);

// Why a transfer failed, naming the proxy when one was used: "Unable to connect to proxy
// http://host:port: ...", "Proxy http://host:port refused the tunnel: ...", or curl's text
// followed by "(through proxy http://host:port)". detail is curl's error text.
std::string transfer_failure_text(CURL* handle, CURLcode code, const std::string& detail,
                                  const std::optional<Proxy>& proxy);

// Whether the failure happened at the proxy, before anything reached the server.
bool failed_at_proxy(CURL* handle, CURLcode code, const std::optional<Proxy>& proxy);

// The text for a reply with which the proxy itself refused a forwarded request (407), or
// nullopt when the status is the server's.
std::optional<std::string> proxy_refusal_text(long status, const std::string& reason,
                                              const std::optional<Proxy>& proxy);

}  // namespace qor::utils
