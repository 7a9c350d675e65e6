#pragma once
// Refusals of the access policy enforcement. Each carries the status, title and detail that
// iam_exception_handler sends to the client.

#include "iam/auth/iam_exception.hpp"

#include <string_view>

namespace qor::iam {

inline constexpr std::string_view UNAUTHORIZED = "Unauthorized";

// No policy of the endpoint is met (403), or there was none to meet (401).
class AuthorizationException : public IamException {
 public:
  using IamException::IamException;
};

class MissingAccessControlListAccessException : public IamException {
 public:
  using IamException::IamException;
};

// The identity service's user information could not be fetched (403).
class FailedToRetrieveRolesException : public IamException {
 public:
  using IamException::IamException;
};

}  // namespace qor::iam
