/*
 * Composes an HTTP-like exception text from a status code, description and content; the content
 * lives on only in that text.
 */
#include "iam/auth/api_client_error.hpp"

#include "iam/auth/response_text.hpp"

#include <fmt/format.h>

namespace qor::iam {
namespace {

std::string message(const utils::HttpStatus& status, const std::string& description,
                    const std::optional<std::string>& content) {
  std::string text = fmt::format("Status code: {} - {}\n\nDescription: \n{}", status.code, status.phrase, description);
  if (content && !content->empty()) text += "\nResponse content:\n" + decode_dropping_invalid(*content);
  return text;
}

// Only an absent description is replaced; an empty one that was given stays empty.
std::string or_standard(int status_code, const std::optional<std::string>& description) {
  return description ? *description : std::string(utils::http_status(status_code).description);
}

}  // namespace

// The description is used twice, for the base's text and for the member, so the base's initialiser
// must not move it away.
ApiClientError::ApiClientError(int status_code, std::optional<std::string> description,
                               std::optional<std::string> content)
    : std::runtime_error(message(utils::http_status(status_code), or_standard(status_code, description), content)),
      status_(utils::http_status(status_code)),
      description_(or_standard(status_code, description)) {
}

}  // namespace qor::iam
