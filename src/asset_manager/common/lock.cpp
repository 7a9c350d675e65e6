/*
 * Writes a lock as a JSON object with its times as ISO texts, and reads it back through a
 * FieldReader that refuses missing or malformed fields.
 */
#include "asset_manager/common/lock.hpp"

#include "asset_manager/common/record_fields.hpp"

namespace qor::assets {

void to_json(json::Json& out, const Lock& record) {
  out = json::Json::object();
  out["asset_name"] = record.asset_name;
  out["user"] = record.user;
  out["created"] = record.created.iso_format();
  out["last_accessed"] = record.last_accessed.iso_format();
  out["expires"] = record.expires.iso_format();
}

void from_json(const json::Json& in, Lock& record) {
  read_fields(detail::FieldReader(in, Lock::RECORD_NAME, {}), record);
}

// All five keys are required, but the user may be an empty text. Fields are assigned one after
// another, so a failure midway leaves the record partly filled.
void read_fields(const detail::FieldReader& in, Lock& record) {
  record.asset_name = in.non_empty_text("asset_name");
  record.user = in.text("user");
  record.created = in.date_time("created");
  record.last_accessed = in.date_time("last_accessed");
  record.expires = in.date_time("expires");
}

}  // namespace qor::assets

// Hashes the fields that operator== compares, so equal locks give equal values.
std::size_t std::hash<qor::assets::Lock>::operator()(const qor::assets::Lock& r) const {
  return qor::assets::detail::HashBuilder("Lock")
      .add(r.asset_name)
      .add(r.user)
      .add(r.created)
      .add(r.last_accessed)
      .add(r.expires)
      .value();
}
