/*
 * Converts the dependency and script records to and from JSON and hashes them. Each from_json only
 * wraps the JSON value in a FieldReader and hands it to the matching read_fields, which does the
 * actual reading and can also be called with a reader that already exists. Nested versions are
 * written and read by the conversions of Version. The keys appear once in to_json and once in
 * read_fields, and the two must agree.
 */
#include "asset_manager/common/version_dependency.hpp"

#include "asset_manager/common/record_fields.hpp"

namespace qor::assets {

void to_json(json::Json& out, const VersionDependency& record) {
  out = json::Json::object();
  // Indexing the object creates the member, and the nested to_json then fills it in place.
  to_json(out["version"], record.version);
  to_json(out["depends_on_version"], record.depends_on_version);
}

void to_json(json::Json& out, const VersionDependencyInput& record) {
  out = json::Json::object();
  out["depends_on_asset"] = record.depends_on_asset;
  out["depends_on_version"] = record.depends_on_version;
}

void to_json(json::Json& out, const Script& record) {
  out = json::Json::object();
  to_json(out["version"], record.version);
  out["scripts"] = record.scripts;
}

void from_json(const json::Json& in, VersionDependency& record) {
  read_fields(detail::FieldReader(in, VersionDependency::RECORD_NAME, {}), record);
}

void from_json(const json::Json& in, VersionDependencyInput& record) {
  read_fields(detail::FieldReader(in, VersionDependencyInput::RECORD_NAME, {}), record);
}

void from_json(const json::Json& in, Script& record) {
  read_fields(detail::FieldReader(in, Script::RECORD_NAME, {}), record);
}

void read_fields(const detail::FieldReader& in, VersionDependency& record) {
  // Reads a nested object as a whole record, where text and text_list read plain values.
  record.version = in.record<Version>("version");
  record.depends_on_version = in.record<Version>("depends_on_version");
}

void read_fields(const detail::FieldReader& in, VersionDependencyInput& record) {
  record.depends_on_asset = in.text("depends_on_asset");
  record.depends_on_version = in.text("depends_on_version");
}

void read_fields(const detail::FieldReader& in, Script& record) {
  record.version = in.record<Version>("version");
  record.scripts = in.text_list("scripts");
}

}  // namespace qor::assets

using qor::assets::detail::HashBuilder;

std::size_t std::hash<qor::assets::VersionDependency>::operator()(const qor::assets::VersionDependency& r) const {
  // Uses the same members that operator== compares, so equal records hash alike. A member left out
  // of the comparison must not be added here, or equal records could land in different buckets.
  return HashBuilder("VersionDependency").add(r.version).add(r.depends_on_version).value();
}

std::size_t std::hash<qor::assets::VersionDependencyInput>::operator()(
    const qor::assets::VersionDependencyInput& r) const {
  return HashBuilder("VersionDependencyInput").add(r.depends_on_asset).add(r.depends_on_version).value();
}

std::size_t std::hash<qor::assets::Script>::operator()(const qor::assets::Script& r) const {
  // The order of the scripts counts in operator==, so two lists in different order are different
  // records.
  return HashBuilder("Script").add(r.version).add(r.scripts).value();
}
