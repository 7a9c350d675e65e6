/*
 * Sets a handle's redirect limits from the scheme of its first URL.
 */
#include "utils/curl_redirects.hpp"

#include "base/text.hpp"

namespace qor::utils {

void limit_redirects(CURL* handle, std::string_view url) {
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  const bool over_tls = text::to_lower(url.substr(0, 8)) == "https://";
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, over_tls ? "https" : "http,https");
}

}  // namespace qor::utils
