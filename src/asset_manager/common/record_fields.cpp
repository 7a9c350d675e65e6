/*
 * Checks and converts the fields of one JSON object, and reports a failure with the record's name
 * and the path to the value. The public readers fetch a value through find, which tolerates a
 * missing key, or require, which does not, then test its type before converting it. Nested objects
 * and list elements get readers of their own that extend the path but keep the outermost record
 * name.
 */
#include "asset_manager/common/record_fields.hpp"

#include "asset_manager/common/exceptions.hpp"

#include <fmt/format.h>

#include <limits>

namespace qor::assets::detail {
namespace {

std::string_view type_name(const json::Json& value) {
  switch (value.type()) {
    case json::Json::value_t::null: return "null";
    case json::Json::value_t::boolean: return "a boolean";
    case json::Json::value_t::string: return "a text";
    case json::Json::value_t::array: return "a list";
    case json::Json::value_t::object: return "an object";
    case json::Json::value_t::number_float: return "a decimal number";
    // Signed and unsigned integers are separate JSON types and both end up here.
    default: return "an integer";
  }
}

}  // namespace

// Keeps a reference to the JSON value and a view of the record name, so both must outlive the
// reader. With the path "entries[2]" and a null value, the message reads "Invalid Index:
// entries[2]: expected an object, got null".
FieldReader::FieldReader(const json::Json& value, std::string_view record, std::string path)
    : value_(value), record_(record), path_(std::move(path)) {
  if (!value_.is_object()) {
    const std::string where = path_.empty() ? std::string() : path_ + ": ";
    throw AssetManagerException(
        fmt::format("Invalid {}: {}expected an object, got {}", record_, where, type_name(value_)));
  }
}

// Does not return, which is why callers go on to use the value right after a failed check.
void FieldReader::fail(std::string_view key, std::string_view problem) const {
  throw AssetManagerException(fmt::format("Invalid {}: {}: {}", record_, key_path(key), problem));
}

// The key "size" under the path "entries[3]" gives "entries[3].size"; at the top level it stays
// "size".
std::string FieldReader::key_path(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

std::string FieldReader::element_path(std::string_view key, std::size_t index) const {
  return fmt::format("{}[{}]", key_path(key), index);
}

// Null pointer only for a missing key; a key holding JSON null gives a pointer to that null, so
// callers can treat the two differently.
const json::Json* FieldReader::find(std::string_view key) const {
  const auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

const json::Json& FieldReader::require(std::string_view key) const {
  const json::Json* value = find(key);
  if (!value) fail(key, "missing required key");
  return *value;
}

FieldReader FieldReader::nested(const json::Json& value, std::string_view key) const {
  return FieldReader(value, record_, key_path(key));
}

std::string FieldReader::text(std::string_view key) const {
  const json::Json& value = require(key);
  if (!value.is_string()) fail(key, fmt::format("expected a text, got {}", type_name(value)));
  return value.get<std::string>();
}

std::string FieldReader::non_empty_text(std::string_view key) const {
  std::string value = text(key);
  if (value.empty()) fail(key, "must have at least one character");
  return value;
}

std::string FieldReader::url_path(std::string_view key) const {
  std::string value = text(key);
  // The empty test comes first because front() needs at least one character.
  if (value.empty() || value.front() != '/') fail(key, "must begin with \"/\"");
  if (value.find_first_of("\r\n") != std::string::npos) fail(key, "must not hold a line break");
  return value;
}

DateTime FieldReader::date_time(std::string_view key) const {
  const std::string value = text(key);
  auto parsed = DateTime::parse(value);
  if (!parsed) fail(key, fmt::format("'{}' is not an ISO 8601 date-time", value));
  return *parsed;
}

// A missing key and an explicit null give the same result, unlike in optional_text, where null
// reaches text() and is refused.
std::optional<std::string> FieldReader::nullable_text(std::string_view key) const {
  const json::Json* value = find(key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) fail(key, fmt::format("expected a text or null, got {}", type_name(*value)));
  return value->get<std::string>();
}

std::optional<std::string> FieldReader::optional_text(std::string_view key) const {
  if (!find(key)) return std::nullopt;
  return text(key);
}

bool FieldReader::boolean(std::string_view key) const {
  // Throws for a missing key, so the fallback passed on the next line is never used.
  require(key);
  return boolean(key, false);
}

bool FieldReader::boolean(std::string_view key, bool fallback) const {
  const json::Json* value = find(key);
  if (!value) return fallback;
  if (!value->is_boolean()) fail(key, fmt::format("expected a boolean, got {}", type_name(*value)));
  return value->get<bool>();
}

std::int64_t FieldReader::integer(std::string_view key, std::int64_t fallback) const {
  const json::Json* value = find(key);
  if (!value) return fallback;
  // Tested before is_number_integer, which also accepts unsigned values. 9223372036854775807 still
  // fits, whereas 9223372036854775808 would turn negative in the cast and is refused.
  if (value->is_number_unsigned()) {
    if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(key, "integer out of range");
    }
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  // A decimal number is refused even when it is whole, such as 1.0.
  if (!value->is_number_integer()) fail(key, fmt::format("expected an integer, got {}", type_name(*value)));
  return value->get<std::int64_t>();
}

std::optional<Uuid> FieldReader::nullable_uuid(std::string_view key) const {
  const json::Json* value = find(key);
  if (!value || value->is_null()) return std::nullopt;
  return read_uuid(*value, key);
}

// Only a missing key gives the fallback; null goes to read_uuid and fails as not being a text.
Uuid FieldReader::uuid(std::string_view key, const Uuid& fallback) const {
  const json::Json* value = find(key);
  if (!value) return fallback;
  return read_uuid(*value, key);
}

Uuid FieldReader::read_uuid(const json::Json& value, std::string_view key) const {
  if (!value.is_string()) fail(key, fmt::format("expected a UUID text, got {}", type_name(value)));
  auto parsed = Uuid::parse(value.get_ref<const std::string&>());
  if (!parsed) fail(key, fmt::format("'{}' is not a valid UUID", value.get_ref<const std::string&>()));
  return *parsed;
}

// An empty list is accepted. The first element that is not a text ends the read.
std::vector<std::string> FieldReader::read_text_list(const json::Json& value, std::string_view key) const {
  if (!value.is_array()) fail(key, fmt::format("expected a list, got {}", type_name(value)));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) {
      // Thrown directly because fail() names only the key, while this message also gives the
      // position, such as "names[1]" for the second element of "names".
      throw AssetManagerException(
          fmt::format("Invalid {}: {}: expected a text, got {}", record_, element_path(key, i), type_name(value[i])));
    }
    out.push_back(value[i].get<std::string>());
  }
  return out;
}

std::vector<std::string> FieldReader::text_list(std::string_view key) const {
  return read_text_list(require(key), key);
}

std::vector<std::string> FieldReader::text_list(std::string_view key, std::vector<std::string> fallback) const {
  const json::Json* value = find(key);
  if (!value) return fallback;
  return read_text_list(*value, key);
}

}  // namespace qor::assets::detail
