#pragma once
// Reading the asset store's success answers into records.

#include "asset_manager/common/records.hpp"
#include "utils/http_message.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets {

// Throws ResponseDeserializationException "API response couldn't be parsed into {record}", with
// the failure being handled as cause when there is one.
[[noreturn]] void throw_response_deserialization(std::string_view record_name);

// A single record: status 200 or 201 reads the body as JSON and then as R; any other status
// (204, ...) gives none. Failures throw ResponseDeserializationException.
template <class R>
std::optional<R> deserialize_response(const utils::HttpResponse& response) {
  if (response.status_code != 200 && response.status_code != 201) return std::nullopt;
  try {
    return read_record<R>(json::Json::parse(response.body));
  } catch (const std::exception&) {
    throw_response_deserialization(R::RECORD_NAME);
  }
}

// A record sent as a JSON string whose text is the record's JSON (the lock answer).
template <class R>
std::optional<R> deserialize_double_encoded_response(const utils::HttpResponse& response) {
  if (response.status_code != 200 && response.status_code != 201) return std::nullopt;
  try {
    const json::Json outer = json::Json::parse(response.body);
    if (!outer.is_string()) throw AssetManagerException("expected a JSON string holding the record");
    return read_record<R>(json::Json::parse(outer.get_ref<const std::string&>()));
  } catch (const std::exception&) {
    throw_response_deserialization(R::RECORD_NAME);
  }
}

// A list: status 200 reads the body as JSON; an array gives one R per element, anything else an
// empty list, as does any other status. Failures throw ResponseDeserializationException.
template <class R>
std::vector<R> deserialize_response_list(const utils::HttpResponse& response) {
  if (response.status_code != 200) return {};
  try {
    const json::Json value = json::Json::parse(response.body);
    if (!value.is_array()) return {};
    return read_record_list<R>(value);
  } catch (const std::exception&) {
    throw_response_deserialization(R::RECORD_NAME);
  }
}

// The body's JSON value, unchanged. Throws ResponseDeserializationException naming `what`.
json::Json response_json(const utils::HttpResponse& response, std::string_view what = "JSON");

// A record that an operation needs: a success answer without one (status 204, ...) throws
// ResponseDeserializationException "The server's answer for {what} holds no {record}".
template <class R>
R require_record(std::optional<R> record, std::string_view what) {
  if (!record) {
    throw ResponseDeserializationException("The server's answer for " + std::string(what) + " holds no " +
                                           std::string(R::RECORD_NAME));
  }
  return std::move(*record);
}

}  // namespace qor::assets
