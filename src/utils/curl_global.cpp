/*
 * Guards libcurl's global initialisation with a once-flag.
 */
#include "utils/curl_global.hpp"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

namespace qor::utils {

void ensure_curl_initialized() {
  static std::once_flag once;
  // A throw leaves the flag unset, so the next call tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not be initialised");
  });
}

}  // namespace qor::utils
