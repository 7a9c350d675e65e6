#include "utils/http_error.hpp"

#include <fmt/format.h>

namespace qor::utils {
namespace {

std::string describe(const HttpResponse& response) {
  const char* kind = response.status_code < 500 ? "Client Error" : "Server Error";
  return fmt::format("{} {}: {} for url: {}", response.status_code, kind, response.reason, response.url);
}

}  // namespace

HttpError::HttpError(HttpResponse response)
    : RequestError(describe(response), response.url), response_(std::move(response)) {
}

}  // namespace qor::utils
