/*
 * Sorts the URLs by scheme: those without TLS are warned about one by one, while the others are
 * gathered into one text for a single warning about certificate checking.
 */
#include "utils/connection_warnings.hpp"

#include "base/log.hpp"
#include "utils/url.hpp"

namespace qor::utils {
namespace {

std::string shown(const UrlParts& parts) {
  std::string host = parts.hostname.find(':') != std::string::npos ? "[" + parts.hostname + "]" : parts.hostname;
  if (parts.port >= 0) host += ":" + std::to_string(parts.port);
  return parts.scheme + "://" + host;
}

}  // namespace

void warn_unprotected_connections(std::string_view moment, const std::vector<std::string>& urls, bool verify_ssl) {
  const auto logger = log::get();
  std::string over_tls;
  for (const auto& url : urls) {
    const UrlParts parts = split_url(url);
    if (parts.scheme != "https" && parts.scheme != "wss") {
      logger->warn(
          "{}: {} is reached without TLS: tokens, scripts and suites travel unencrypted and can be read and "
          "changed on the way",
          moment, shown(parts));
    } else {
      over_tls += (over_tls.empty() ? "" : " or ") + shown(parts);
    }
  }
  if (!verify_ssl && !over_tls.empty()) {
    logger->warn("{}: TLS certificate checking is off (verify_ssl), so any server can pose as {}", moment, over_tls);
  }
}

}  // namespace qor::utils
