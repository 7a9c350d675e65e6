#include "iam/auth/iam_exception.hpp"

namespace qor::iam {
namespace {

// "Title: detail", either alone, or the status when neither is known.
std::string describe(int status, const std::optional<std::string>& title, const std::optional<std::string>& detail) {
  if (title && detail) return *title + ": " + *detail;
  if (detail) return *detail;
  if (title) return *title;
  return "Identity error with status " + std::to_string(status);
}

}  // namespace

IamException::IamException(int status, std::optional<std::string> title, std::optional<std::string> detail)
    : std::runtime_error(describe(status, title, detail)),
      status_(status),
      title_(std::move(title)),
      detail_(std::move(detail)) {
}

}  // namespace qor::iam
