#pragma once
// Which proxy a connection goes through, decided from the environment the way curl decides it:
// the scheme's variable (http_proxy for http and ws, where the upper-case HTTP_PROXY is never
// read; https_proxy or HTTPS_PROXY for https and wss), then all_proxy or ALL_PROXY; a host that
// no_proxy (or NO_PROXY) names goes direct. Every HTTP request and the websocket take the same
// decision, so the two never disagree.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::utils {

// A proxy variable holds a URL that cannot be used. The message names the variable and shows
// the URL with its password masked.
class ProxyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Proxy {
  std::string scheme;  // "http", "https", "socks4", "socks4a", "socks5" or "socks5h"
  std::string host;    // lower case, IPv6 without brackets
  int port = 0;
  // Percent-decoded; present when the URL carries user information.
  std::optional<std::string> user;
  std::optional<std::string> password;

  // "host:port", an IPv6 host in brackets.
  std::string authority() const;
  // "scheme://host:port": how messages name the proxy (never with its credentials).
  std::string shown() const;
  bool has_credentials() const { return user.has_value(); }

  bool operator==(const Proxy&) const = default;
};

// The value of an environment variable; nullopt when it is unset.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment, read at each call (as curl reads it for each transfer).
std::optional<std::string> process_environment(const std::string& name);

// Parses a proxy URL: no scheme means http://, no port means 1080 (443 for https://). Throws
// ProxyError (message without the password) for an unknown scheme, a missing host, a bad port.
Proxy parse_proxy_url(std::string_view text);

// The URL with the password of its user information replaced by "****".
std::string masked_proxy_url(std::string_view text);

// Whether the no_proxy list exempts host (a name, an IPv4 address, or an IPv6 address with or
// without brackets). Entries are separated by commas or blanks; "*" as the whole list matches
// every host; a name matches itself and its subdomains, case-insensitively, a leading or
// trailing dot of either ignored; an address matches the same address or a range "addr/bits".
bool no_proxy_matches(std::string_view host, std::string_view no_proxy);

// The proxy for a connection of this scheme ("http", "https", "ws", "wss") to host; nullopt:
// direct. Throws ProxyError when the variable that applies holds an unusable URL.
std::optional<Proxy> proxy_for(std::string_view scheme, std::string_view host,
                               const Environment& environment = process_environment);

// As proxy_for, with scheme and host taken from the URL.
std::optional<Proxy> proxy_for_url(std::string_view url, const Environment& environment = process_environment);

}  // namespace qor::utils
