/*
 * Percent-encodes text for URLs and splits a URL into its parts. The encoders share one
 * byte-by-byte routine and differ in which characters they keep and how they write a space.
 * Splitting cuts pieces off one shrinking view, so its steps depend on their order; it reports no
 * errors, and a piece that is missing or malformed leaves its field at the default or in the path.
 */
#include "utils/url.hpp"

#include "base/text.hpp"

#include <cctype>

namespace qor::utils {
namespace {

bool always_safe(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~';
}

std::string encode(std::string_view text, std::string_view safe, bool plus_for_space) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up are escaped whatever the locale or the safe list says, so each byte of a
    // UTF-8 character gets its own escape: C3 A9 becomes %C3%A9.
    if (c < 0x80 && (always_safe(c) || safe.find(ch) != std::string_view::npos)) {
      out += ch;
    } else if (plus_for_space && ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string quote(std::string_view text, std::string_view safe) {
  return encode(text, safe, false);
}

std::string quote_plus(std::string_view text) {
  return encode(text, "", true);
}

std::string urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += quote_plus(name);
    out += '=';
    out += quote_plus(value);
  }
  return out;
}

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  // The fragment goes first, because a '?' after the '#' belongs to it and starts no query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  // Without "//" a leading name still counts as a scheme: "localhost:8080/x" gives scheme
  // "localhost" and path "8080/x".
  if (const auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
    const std::string_view scheme = rest.substr(0, colon);
    const bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                       scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
                           std::string_view::npos;
    if (valid) {
      parts.scheme = text::to_lower(scheme);
      rest = rest.substr(colon + 1);
    }
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    parts.netloc = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  parts.path = rest;

  std::string_view host = parts.netloc;
  // The last '@' ends the user information, which stays in netloc but not in hostname.
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  std::string_view port;
  // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:8080" gives host
  // "::1" and port 8080.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close != std::string_view::npos) {
      if (host.substr(close + 1).starts_with(':')) port = host.substr(close + 2);
      host = host.substr(1, close - 1);
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  parts.hostname = text::to_lower(host);
  long long number = 0;
  // A port that is empty, not a number or above 65535 leaves parts.port untouched.
  if (!port.empty() && text::parse_int(port, number) && number >= 0 && number <= 65535)
    parts.port = static_cast<int>(number);
  return parts;
}

}  // namespace qor::utils
