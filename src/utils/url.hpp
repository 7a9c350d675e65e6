#pragma once
// Percent-encoding as web forms and query strings use it, and the split of a URL into its
// parts as a URL parser gives them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::utils {

// Percent-encodes every byte except letters, digits, "_.-~" and the characters in safe.
std::string quote(std::string_view text, std::string_view safe = "/");
// As quote with nothing safe, but a blank becomes "+" (form encoding).
std::string quote_plus(std::string_view text);
// "a=1&b=x+y": application/x-www-form-urlencoded, fields in the order given.
std::string urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

struct UrlParts {
  std::string scheme;    // lower case
  std::string netloc;    // user info, host and port as written
  std::string hostname;  // lower case, without brackets
  int port = -1;         // -1 when the URL names none
  std::string path;
  std::string query;
  std::string fragment;
};

// Splits "scheme://netloc/path?query#fragment"; parts that are missing stay empty.
UrlParts split_url(std::string_view url);

}  // namespace qor::utils
