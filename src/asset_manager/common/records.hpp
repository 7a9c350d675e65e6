#pragma once
// The asset store records and their JSON forms.
//
// Reading: the input is a JSON object; unknown keys are ignored, missing optional keys take their
// defaults, and a missing required key, a value of the wrong type or one that breaks a rule makes
// the read fail with AssetManagerException naming the record and the place. Writing: keys in their
// declared order (a base record's before the record's own), compact, null for absent optional
// values, UUIDs lower-case, date-times in ISO 8601 with their offset, text as UTF-8.

#include "asset_manager/common/asset.hpp"
#include "asset_manager/common/changes.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/index.hpp"
#include "asset_manager/common/index_entry.hpp"
#include "asset_manager/common/lock.hpp"
#include "asset_manager/common/request_bodies.hpp"
#include "asset_manager/common/version_dependency.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/json_text.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets {

template <class R>
R read_record(const json::Json& value) {
  R record;
  from_json(value, record);
  return record;
}

// Every element of a JSON array as a record.
template <class R>
std::vector<R> read_record_list(const json::Json& value) {
  if (!value.is_array()) throw AssetManagerException("Invalid " + std::string(R::RECORD_NAME) + " list: not a list");
  std::vector<R> records;
  records.reserve(value.size());
  for (const auto& item : value) records.push_back(read_record<R>(item));
  return records;
}

// JSON text (UTF-8) as a record; text that is not JSON fails like a bad record.
template <class R>
R parse_record(std::string_view text) {
  json::Json value;
  try {
    value = json::Json::parse(text);
  } catch (const json::Json::exception& error) {
    throw AssetManagerException("Invalid " + std::string(R::RECORD_NAME) + ": not JSON: " + error.what());
  }
  return read_record<R>(value);
}

template <class R>
json::Json record_to_json(const R& record) {
  json::Json value;
  to_json(value, record);
  return value;
}

// The compact text form, as the stored index and change set files hold it.
template <class R>
std::string write_record(const R& record) {
  return json::compact(record_to_json(record));
}

// A record stored as a JSON file (the working copy's "index.json" and "changes.json"). An
// unreadable file throws std::filesystem::filesystem_error, a bad record AssetManagerException.
template <class R>
R load_record_file(const std::filesystem::path& path) {
  return parse_record<R>(read_file_bytes(path));
}

// Writes the compact form as UTF-8 in place of the file's previous content, in one step.
template <class R>
void store_record_file(const std::filesystem::path& path, const R& record) {
  replace_file(path, write_record(record));
}

}  // namespace qor::assets
