/*
 * Chooses the proxy for a request from environment variables, following curl's rules, and parses
 * its URL. proxy_for_url splits the URL for proxy_for, which asks no_proxy_matches first and then
 * takes the first variable that is set and not empty. The text found goes to parse_proxy, which
 * fills a Proxy or throws a ProxyError naming the variable. The environment comes in as a
 * function, so callers decide where variables are read from.
 */
#include "utils/proxy.hpp"

#include "base/text.hpp"
#include "utils/url.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace qor::utils {
namespace {

// In lower case, as parse_proxy lowers the scheme before looking here. Its error text repeats
// these names and has to change with them.
constexpr std::array<std::string_view, 6> SCHEMES{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
// Used for every scheme but https, plain http included, as curl does.
constexpr int DEFAULT_PORT = 1080;
constexpr int DEFAULT_HTTPS_PORT = 443;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::to_lower(a) == text::to_lower(b);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" gives 4 * 16 + 1 = 65, the letter "A". A sequence cut off by the end of the text, such
    // as "%4", is copied as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool is_ipv6(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// The number a C atoi would read from the start of text (a range's bits, as curl reads them).
unsigned leading_number(std::string_view text) {
  unsigned value = 0;
  for (const char c : text) {
    // The bound prevents overflow: a value of at most 1000 grows to 10009 at the most, which both
    // range checks refuse as too large. "24abc" gives 24, and text without leading digits gives 0.
    if (c < '0' || c > '9' || value > 1000) break;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// An IPv4 range: no bits, 0 or 32 bits mean the one address (curl's reading).
bool ipv4_in_range(const in_addr& address, std::string_view entry) {
  const auto slash = entry.find('/');
  const unsigned bits = slash == std::string_view::npos ? 0 : leading_number(entry.substr(slash + 1));
  if (bits > 32) return false;
  in_addr network{};
  // An entry that is not an address, such as a host name, fails here and simply does not match.
  if (inet_pton(AF_INET, std::string(entry.substr(0, slash)).c_str(), &network) != 1) return false;
  if (bits == 0 || bits == 32) return address.s_addr == network.s_addr;
  const uint32_t mask = 0xffffffffu << (32 - bits);
  return ((ntohl(address.s_addr) ^ ntohl(network.s_addr)) & mask) == 0;
}

// An IPv6 range, the address optionally in brackets: no bits or 0 mean the one address.
bool ipv6_in_range(const in6_addr& address, std::string_view entry) {
  const auto slash = entry.find('/');
  unsigned bits = slash == std::string_view::npos ? 0 : leading_number(entry.substr(slash + 1));
  std::string_view network_text = entry.substr(0, slash);
  if (network_text.starts_with('[') && network_text.ends_with(']'))
    network_text = network_text.substr(1, network_text.size() - 2);
  if (bits == 0) bits = 128;
  if (bits > 128) return false;
  in6_addr network{};
  if (inet_pton(AF_INET6, std::string(network_text).c_str(), &network) != 1) return false;
  // Whole bytes are compared first, then the bits left over. For fe80::/10 that is 1 byte and 2
  // bits with the mask 0xc0, so an address starting with febf still matches: 0x80 ^ 0xbf is 0x3f,
  // which the mask clears.
  const unsigned whole = bits / 8;
  const unsigned rest = bits % 8;
  if (std::memcmp(address.s6_addr, network.s6_addr, whole) != 0) return false;
  // Also keeps a full 128-bit comparison from reading a 17th byte below.
  if (rest == 0) return true;
  const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
  return ((address.s6_addr[whole] ^ network.s6_addr[whole]) & mask) == 0;
}

// A name entry: the whole name or a domain suffix of it on a dot boundary.
bool name_matches(std::string_view name, std::string_view entry) {
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty() || entry.size() > name.size()) return false;
  if (entry.size() == name.size()) return iequals(entry, name);
  // For the entry "example.com", "api.example.com" matches because a dot stands right before the
  // suffix, while "notexample.com" has a "t" there and does not.
  return name[name.size() - entry.size() - 1] == '.' && iequals(entry, name.substr(name.size() - entry.size()));
}

// The variable is used only to word errors and may be empty. The parts are cut off from the left:
// scheme, then user information, then host and port, with anything from the first "/", "?" or "#"
// on ignored.
Proxy parse_proxy(std::string_view text, std::string_view variable) {
  const auto invalid = [&](const std::string& why) {
    std::string message = "The proxy URL '" + masked_proxy_url(text) + "'";
    if (!variable.empty()) message += " of " + std::string(variable);
    return ProxyError(message + " is not valid: " + why);
  };
  for (const char c : text) {
    // The cast is needed where char is signed: bytes above 0x7f would otherwise be negative and
    // count as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) throw invalid("it holds blanks or control characters");
  }
  Proxy proxy;
  std::string_view rest = text;
  if (const auto separator = rest.find("://"); separator != std::string_view::npos) {
    proxy.scheme = text::to_lower(rest.substr(0, separator));
    rest = rest.substr(separator + 3);
    if (std::find(SCHEMES.begin(), SCHEMES.end(), proxy.scheme) == SCHEMES.end())
      throw invalid("the scheme '" + proxy.scheme + "' is not one of http, https, socks4, socks4a, socks5, socks5h");
  } else {
    proxy.scheme = "http";
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user information and its first ":" ends the user name, so "u:p@ss@host"
  // has the password "p@ss". Decoding comes after the split, which lets a user name hold a colon
  // written as "%3A".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = user_info.find(':');
    proxy.user = percent_decode(user_info.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = percent_decode(user_info.substr(colon + 1));
  }
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw invalid("the IPv6 address has no closing ']'");
    // The host is stored without brackets; Proxy::authority puts them back.
    proxy.host = text::to_lower(authority.substr(1, close - 1));
    if (!is_ipv6(proxy.host)) throw invalid("'" + proxy.host + "' is not an IPv6 address");
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) throw invalid("there is text after the IPv6 address");
    if (!after.empty()) port = after.substr(1);
  } else {
    // An IPv6 address without brackets is refused: "::1" splits into the host ":" and the port
    // "1", and a colon is not a host character.
    const auto colon = authority.rfind(':');
    proxy.host = text::to_lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (proxy.host.empty()) throw invalid("it names no host");
    if (!std::all_of(proxy.host.begin(), proxy.host.end(), is_host_character))
      throw invalid("'" + proxy.host + "' is not a host name");
  }
  if (proxy.host.empty()) throw invalid("it names no host");
  long long number = 0;
  // "host:" with nothing after the colon gets the default port as well.
  if (port.empty()) {
    number = proxy.scheme == "https" ? DEFAULT_HTTPS_PORT : DEFAULT_PORT;
  } else if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
             !text::parse_int(port, number) || number < 1 || number > 65535) {
    throw invalid("the port '" + std::string(port) + "' is not a number from 1 to 65535");
  }
  proxy.port = static_cast<int>(number);
  return proxy;
}

}  // namespace

std::string Proxy::authority() const {
  // parse_proxy lets a colon into the host only for an IPv6 address, so "::1" with port 1080
  // becomes "[::1]:1080".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Leaves out the user name and password.
std::string Proxy::shown() const {
  return scheme + "://" + authority();
}

std::optional<std::string> process_environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  // Copied at once, because a later change of the environment may invalidate the pointer from
  // getenv.
  return std::string(value);
}

Proxy parse_proxy_url(std::string_view text) {
  return parse_proxy(text, {});
}

std::string masked_proxy_url(std::string_view text) {
  const auto separator = text.find("://");
  const std::size_t start = separator == std::string_view::npos ? 0 : separator + 3;
  const std::size_t end = std::min(text.size(), text.find_first_of("/?#", start));
  const auto at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  const auto colon = text.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + "****" + std::string(text.substr(at));
}

bool no_proxy_matches(std::string_view host, std::string_view no_proxy) {
  if (host.empty() || no_proxy.empty()) return false;
  // The star counts only when it is the whole list.
  if (no_proxy == "*") return true;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const std::string name(host);
  in_addr v4{};
  in6_addr v6{};
  enum class Kind { host_name, ipv4, ipv6 } kind = Kind::host_name;
  // The host's kind is settled once and picks the one comparison used for all entries: an address
  // is held against ranges, a name against names and suffixes.
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    kind = Kind::ipv4;
  } else if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    kind = Kind::ipv6;
  }
  std::string_view plain_name = name;
  if (kind == Kind::host_name && plain_name.ends_with('.')) plain_name.remove_suffix(1);

  std::size_t position = 0;
  while (position < no_proxy.size()) {
    const char c = no_proxy[position];
    if (is_blank(c) || c == ',') {
      ++position;
      continue;
    }
    std::size_t end = position;
    while (end < no_proxy.size() && !is_blank(no_proxy[end]) && no_proxy[end] != ',') ++end;
    const std::string_view entry = no_proxy.substr(position, end - position);
    // Moved on before the comparison, so an entry that does not match is never read twice.
    position = end;
    bool match = false;
    switch (kind) {
      case Kind::host_name: match = name_matches(plain_name, entry); break;
      case Kind::ipv4: match = ipv4_in_range(v4, entry); break;
      case Kind::ipv6: match = ipv6_in_range(v6, entry); break;
    }
    if (match) return true;
  }
  return false;
}

std::optional<Proxy> proxy_for(std::string_view scheme, std::string_view host, const Environment& environment) {
  // As curl: a variable set to the empty text counts as unset.
  const auto read = [&](const std::string& name) -> std::optional<std::string> {
    auto value = environment(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  };
  // Lower case is asked first, and an empty "no_proxy" still lets "NO_PROXY" apply.
  auto no_proxy = read("no_proxy");
  if (!no_proxy) no_proxy = read("NO_PROXY");
  if (no_proxy && no_proxy_matches(host, *no_proxy)) return std::nullopt;

  std::string kind = text::to_lower(scheme);
  if (kind == "ws") kind = "http";
  if (kind == "wss") kind = "https";
  std::string variable = kind + "_proxy";
  auto value = read(variable);
  // HTTP_PROXY is never read: a CGI program finds a request's "Proxy:" header there.
  if (!value && variable != "http_proxy") {
    variable = to_upper(variable);
    value = read(variable);
  }
  // For https the full order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY. The test comes
  // before the assignment so that variable keeps the name the value came from. A value that does
  // not parse throws; later variables are not tried.
  for (const char* fallback : {"all_proxy", "ALL_PROXY"}) {
    if (value) break;
    variable = fallback;
    value = read(variable);
  }
  if (!value) return std::nullopt;
  return parse_proxy(*value, variable);
}

std::optional<Proxy> proxy_for_url(std::string_view url, const Environment& environment) {
  const UrlParts parts = split_url(url);
  return proxy_for(parts.scheme, parts.hostname, environment);
}

}  // namespace qor::utils
