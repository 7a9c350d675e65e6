#pragma once
// Reading and hashing the fields of asset store records. Used by the record sources only.

#include "asset_manager/common/date_time.hpp"
#include "asset_manager/common/uuid_value.hpp"
#include "base/json_text.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets::detail {

// One JSON object being read as (part of) a record. Failures name the top-level record and the
// place of the value ("Invalid Index: entries[3].size: expected an integer") and are thrown as
// AssetManagerException. Keys the record does not read are ignored.
class FieldReader {
 public:
  FieldReader(const json::Json& value, std::string_view record, std::string path);

  // Required keys.
  std::string text(std::string_view key) const;
  std::string non_empty_text(std::string_view key) const;  // at least one character
  std::string url_path(std::string_view key) const;        // begins with "/", no line break
  DateTime date_time(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  bool boolean(std::string_view key) const;

  // Optional keys: missing (or null where the type allows it) gives the fallback.
  std::optional<std::string> nullable_text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;  // null is refused
  bool boolean(std::string_view key, bool fallback) const;
  std::int64_t integer(std::string_view key, std::int64_t fallback) const;
  std::optional<Uuid> nullable_uuid(std::string_view key) const;
  Uuid uuid(std::string_view key, const Uuid& fallback) const;
  std::vector<std::string> text_list(std::string_view key, std::vector<std::string> fallback) const;

  // Nested records, read by read_fields(const FieldReader&, R&) of the record type.
  template <class R>
  R record(std::string_view key) const {
    R out;
    read_fields(nested(require(key), key), out);
    return out;
  }
  template <class R>
  std::optional<R> nullable_record(std::string_view key) const {
    const json::Json* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    R out;
    read_fields(nested(*value, key), out);
    return out;
  }
  template <class R>
  std::vector<R> record_list(std::string_view key, bool required) const {
    const json::Json* value = required ? &require(key) : find(key);
    std::vector<R> out;
    if (!value) return out;
    if (!value->is_array()) fail(key, "expected a list");
    out.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
      R item;
      read_fields(FieldReader((*value)[i], record_, element_path(key, i)), item);
      out.push_back(std::move(item));
    }
    return out;
  }

  [[noreturn]] void fail(std::string_view key, std::string_view problem) const;

 private:
  const json::Json* find(std::string_view key) const;
  const json::Json& require(std::string_view key) const;
  FieldReader nested(const json::Json& value, std::string_view key) const;
  std::string key_path(std::string_view key) const;
  std::string element_path(std::string_view key, std::size_t index) const;
  std::vector<std::string> read_text_list(const json::Json& value, std::string_view key) const;
  Uuid read_uuid(const json::Json& value, std::string_view key) const;

  const json::Json& value_;
  std::string_view record_;
  std::string path_;
};

// Hashes the record type and the field values in declared order.
class HashBuilder {
 public:
  explicit HashBuilder(std::string_view record_type) { add(record_type); }

  template <class T>
  HashBuilder& add(const T& value) {
    mix(std::hash<T>()(value));
    return *this;
  }
  template <class T>
  HashBuilder& add(const std::optional<T>& value) {
    mix(value ? std::hash<T>()(*value) : 0x9e3779b9U);
    return *this;
  }
  template <class T>
  HashBuilder& add(const std::vector<T>& values) {
    mix(values.size());
    for (const auto& value : values) add(value);
    return *this;
  }

  std::size_t value() const { return seed_; }

 private:
  void mix(std::size_t h) { seed_ ^= h + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2); }

  std::size_t seed_ = 0;
};

}  // namespace qor::assets::detail
