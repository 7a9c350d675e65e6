/*
 * Words the messages of two request errors, the error status and the oversized answer.
 */
#include "utils/http_error.hpp"

#include <fmt/format.h>

namespace qor::utils {
namespace {

std::string describe(const HttpResponse& response) {
  // raise_for_status passes on statuses from 400 up, so 404 reads as a client error and 503 as a
  // server error.
  const char* kind = response.status_code < 500 ? "Client Error" : "Server Error";
  return fmt::format("{} {}: {} for url: {}", response.status_code, kind, response.reason, response.url);
}

// "64 MiB", or the bytes when the limit is no whole number of MiB.
std::string size_text(std::size_t bytes) {
  constexpr std::size_t MIB = std::size_t{1} << 20;
  // 67108864 gives "64 MiB" and 1500 gives "1500 bytes"; 0 also divides evenly, so the second test
  // keeps it at "0 bytes".
  return bytes % MIB == 0 && bytes > 0 ? fmt::format("{} MiB", bytes / MIB) : fmt::format("{} bytes", bytes);
}

}  // namespace

ResponseTooLarge::ResponseTooLarge(std::string url, std::size_t limit)
    : RequestError(
          fmt::format("The answer of {} is larger than {} once decoded; it was refused", url, size_text(limit)), url),
      limit_(limit) {
}

// The base is built before the member, so the message and URL are read before response is moved
// from.
HttpError::HttpError(HttpResponse response)
    : RequestError(describe(response), response.url), response_(std::move(response)) {
}

}  // namespace qor::utils
