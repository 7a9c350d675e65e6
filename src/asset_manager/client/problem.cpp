/*
 * Turns an error answer's JSON object into a Problem, taking the known keys one at a time; the
 * first value of the wrong kind ends the reading with an exception that names its key.
 */
#include "asset_manager/client/problem.hpp"

#include "asset_manager/common/exceptions.hpp"

#include <limits>

namespace qor::assets {
namespace {

[[noreturn]] void invalid(std::string_view key, std::string_view problem) {
  throw AssetManagerException("Invalid Problem: " + std::string(key) + ": " + std::string(problem));
}

std::string text_or_null(const json::Json& value, std::string_view key) {
  const auto it = value.find(std::string(key));
  if (it == value.end() || it->is_null()) return {};
  if (!it->is_string()) invalid(key, "expected text or null");
  return it->get<std::string>();
}

}  // namespace

Problem read_problem(const json::Json& value) {
  if (!value.is_object()) throw AssetManagerException("Invalid Problem: expected an object");
  Problem problem;
  problem.type_ = text_or_null(value, "type");
  problem.title = text_or_null(value, "title");
  // Unlike type and title, a null is refused here; only a missing key leaves the default.
  if (const auto it = value.find("detail"); it != value.end()) {
    if (!it->is_string()) invalid("detail", "expected text");
    problem.detail = it->get<std::string>();
  }
  if (const auto it = value.find("status"); it != value.end()) {
    if (!it->is_number_integer()) invalid("status", "expected an integer");
    const auto status = it->get<long long>();
    // The value is still a long long, so 3000000000 is refused here instead of being narrowed to a
    // wrong int.
    if (status < std::numeric_limits<int>::min() || status > std::numeric_limits<int>::max())
      invalid("status", "out of range");
    problem.status = static_cast<int>(status);
  }
  return problem;
}

}  // namespace qor::assets
