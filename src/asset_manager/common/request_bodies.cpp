/*
 * Converts the three request records to and from JSON objects with one member each. Writing
 * replaces whatever the target held with a fresh object. Reading goes through a FieldReader that
 * is given the record's name.
 */
#include "asset_manager/common/request_bodies.hpp"

#include "asset_manager/common/record_fields.hpp"

namespace qor::assets {

void to_json(json::Json& out, const UpdateAssetModel& record) {
  out = json::Json::object();
  out["is_archived"] = record.is_archived;
}

void to_json(json::Json& out, const LockAssetModel& record) {
  out = json::Json::object();
  out["version_url"] = record.version_url;
}

void to_json(json::Json& out, const PublishVersionModel& record) {
  out = json::Json::object();
  out["version_name"] = record.version_name;
}

void from_json(const json::Json& in, UpdateAssetModel& record) {
  // The key must stay the same as in to_json above, or a written body could not be read back.
  record.is_archived = detail::FieldReader(in, UpdateAssetModel::RECORD_NAME, {}).boolean("is_archived");
}

void from_json(const json::Json& in, LockAssetModel& record) {
  record.version_url = detail::FieldReader(in, LockAssetModel::RECORD_NAME, {}).text("version_url");
}

void from_json(const json::Json& in, PublishVersionModel& record) {
  record.version_name = detail::FieldReader(in, PublishVersionModel::RECORD_NAME, {}).text("version_name");
}

}  // namespace qor::assets
