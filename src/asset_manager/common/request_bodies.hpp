/*
 * Three request records with one field each, and the free functions that convert them to and from
 * JSON. The functions stand in the records' own namespace, so argument-dependent lookup finds them
 * from a call that names no namespace.
 */
#pragma once
// The small JSON bodies that the client sends (plain records, not hashed).

#include "base/json_text.hpp"

#include <string>
#include <string_view>

namespace qor::assets {

namespace detail {
class FieldReader;
}

struct UpdateAssetModel {
  // Passed to the FieldReader when a body is read; it is not a member of the JSON object itself.
  static constexpr std::string_view RECORD_NAME = "UpdateAssetModel";
  // The initial value keeps a default-made record defined until from_json fills it.
  bool is_archived = false;
  bool operator==(const UpdateAssetModel&) const = default;
};

struct LockAssetModel {
  static constexpr std::string_view RECORD_NAME = "LockAssetModel";
  std::string version_url;
  bool operator==(const LockAssetModel&) const = default;
};

struct PublishVersionModel {
  static constexpr std::string_view RECORD_NAME = "PublishVersionModel";
  std::string version_name;
  bool operator==(const PublishVersionModel&) const = default;
};

void to_json(json::Json& out, const UpdateAssetModel& record);
void to_json(json::Json& out, const LockAssetModel& record);
void to_json(json::Json& out, const PublishVersionModel& record);
void from_json(const json::Json& in, UpdateAssetModel& record);
void from_json(const json::Json& in, LockAssetModel& record);
void from_json(const json::Json& in, PublishVersionModel& record);

}  // namespace qor::assets
