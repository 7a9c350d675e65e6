#pragma once
// The redirects every transfer may follow: a few, and never from TLS down to plain HTTP, where
// a file or an answer could be read and changed on the way.

#include <curl/curl.h>

#include <string_view>

namespace qor::utils {

inline constexpr long MAX_REDIRECTS = 10;

// At most MAX_REDIRECTS redirects; from an "https" URL only to "https" ones, from an "http" URL
// to either.
void limit_redirects(CURL* handle, std::string_view url);

}  // namespace qor::utils
