#pragma once
// Errors of the identity library that carry an HTTP status, a title and a detail.

#include <optional>
#include <stdexcept>
#include <string>

namespace qor::iam {

class IamException : public std::runtime_error {
 public:
  explicit IamException(int status = 400, std::optional<std::string> title = std::nullopt,
                        std::optional<std::string> detail = std::nullopt);

  int status() const { return status_; }
  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& detail() const { return detail_; }

 private:
  int status_;
  std::optional<std::string> title_;
  std::optional<std::string> detail_;
};

// Authentication failed (raised by token checks with 401 "Authentication Failure").
class AuthenticationException : public IamException {
 public:
  using IamException::IamException;
};

// A token endpoint answered with a success status but with nothing a token set can be made
// from (no body, not a JSON object, no "access_token" or "expires_in").
class InvalidTokenResponse : public IamException {
 public:
  explicit InvalidTokenResponse(const std::string& detail) : IamException(502, "Invalid token response", detail) {}
};

}  // namespace qor::iam
