/*
 * Builds the exception's readable message while keeping the body's original bytes.
 */
#include "iam/auth/unexpected_status.hpp"

#include "iam/auth/response_text.hpp"

#include <fmt/format.h>

namespace qor::iam {

// The base class is initialised before the members, so the message is built from content before it
// is moved away.
UnexpectedStatus::UnexpectedStatus(int status_code, std::string content)
    : std::runtime_error(fmt::format("Unexpected status code: {}\n\nResponse content:\n{}", status_code,
                                     decode_dropping_invalid(content))),
      status_code_(status_code),
      content_(std::move(content)) {
}

}  // namespace qor::iam
