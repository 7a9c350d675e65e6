#pragma once
// Turns failures of the HTTP layer into the asset manager's exceptions.

#include "asset_manager/common/exceptions.hpp"
#include "utils/http_error.hpp"

#include <fmt/format.h>

#include <exception>
#include <string_view>
#include <type_traits>

namespace qor::assets {

// Reads the error answer's body as a problem document and throws the exception of its type with
// the problem's detail as message, keeping the HTTP error as cause. An unknown (or empty) type
// gives AssetManagerException. A body that is not a problem document is logged ("Failed to
// deserialize exception") and gives AssetManagerException with the HTTP error's description.
[[noreturn]] void translate_exception(const utils::HttpError& http_error);

// Throws what `error` becomes in the library's family: a failure to connect (a connect time-out
// included) ConnectionException "Failed to connect to {url}", any other time-out TimeoutException
// "Request timed out: {url}", an error status translate_exception; anything else is thrown on
// unchanged. The original failure is kept as cause.
[[noreturn]] void translate_failure(std::exception_ptr error);

// Runs an operation and translates what escapes it (see translate_failure).
template <class F>
auto translate_exceptions(F&& operation) -> std::invoke_result_t<F> {
  try {
    return std::forward<F>(operation)();
  } catch (const utils::RequestError&) {
    translate_failure(std::current_exception());
  }
}

// Runs an upload request: a time-out becomes TimeoutException "Failed to upload asset {}. Request
// timed out" filled with `what` (the asset name or identifier), keeping the time-out as cause.
template <class F>
auto translate_upload_timeout(std::string_view what, F&& request) -> std::invoke_result_t<F> {
  try {
    return std::forward<F>(request)();
  } catch (const utils::TimeoutError&) {
    std::throw_with_nested(TimeoutException(fmt::format("Failed to upload asset {}. Request timed out", what)));
  }
}

}  // namespace qor::assets
