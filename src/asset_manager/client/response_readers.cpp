/*
 * Gives failures while reading an answer one exception type, with the original failure nested
 * inside when there is one.
 */
#include "asset_manager/client/response_readers.hpp"

namespace qor::assets {

void throw_response_deserialization(std::string_view record_name) {
  const std::string message = "API response couldn't be parsed into " + std::string(record_name);
  // Outside a handler throw_with_nested would store a null cause, and rethrowing that ends the
  // program.
  if (std::current_exception()) std::throw_with_nested(ResponseDeserializationException(message));
  throw ResponseDeserializationException(message);
}

json::Json response_json(const utils::HttpResponse& response, std::string_view what) {
  try {
    return json::Json::parse(response.body);
  } catch (const std::exception&) {
    throw_response_deserialization(what);
  }
}

}  // namespace qor::assets
