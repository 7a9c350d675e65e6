#pragma once
// A failure found by client code, in the shape of a server-side HTTP error (for example a GET
// that found nothing reported as 404).

#include "utils/http_status.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace qor::iam {

class ApiClientError : public std::runtime_error {
 public:
  // Without a description, the status's standard description is used.
  explicit ApiClientError(int status_code, std::optional<std::string> description = std::nullopt,
                          std::optional<std::string> content = std::nullopt);
  explicit ApiClientError(utils::HttpStatus status, std::optional<std::string> description = std::nullopt,
                          std::optional<std::string> content = std::nullopt)
      : ApiClientError(status.code, std::move(description), std::move(content)) {}

  int status_code() const { return status_.code; }
  const utils::HttpStatus& status() const { return status_; }
  const std::string& description() const { return description_; }

 private:
  utils::HttpStatus status_;
  std::string description_;
};

}  // namespace qor::iam
