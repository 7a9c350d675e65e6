/*
 * Turns asset and version records into JSON and back, and supplies their ordering, log text and
 * hashes. The two derived records reuse the code of their base part in each direction: writing
 * fills the base keys first and then adds one key, reading fills the base fields first and then
 * the extra one. A record read on its own enters through from_json, which wraps the JSON in a
 * FieldReader and passes it to the matching read_fields overload. Hashing follows the same
 * base-then-extra pattern.
 */
#include "asset_manager/common/asset.hpp"

#include "asset_manager/common/record_fields.hpp"
#include "base/path_utf8.hpp"

#include <fmt/format.h>

namespace qor::assets {
namespace {

// Replaces whatever out held with a fresh object, so a derived record has to call this before it
// sets its own key. A missing id is written as an explicit null rather than left out.
void write_base(json::Json& out, const AssetWithoutVersion& r) {
  out = json::Json::object();
  out["name"] = r.name;
  out["id"] = r.id ? json::Json(r.id->str()) : json::Json(nullptr);
  out["is_archived"] = r.is_archived;
  out["asset_type"] = value_of(r.asset_type);
  out["suite_type"] = value_of(r.suite_type);
  out["space_id"] = r.space_id.str();
}

void write_base(json::Json& out, const VersionWithoutAsset& r) {
  out = json::Json::object();
  out["name"] = r.name;
  out["url"] = r.url;
  out["created"] = r.created.iso_format();
  out["user"] = r.user;
}

// R is the static type of the argument: an Asset passed as its base type is read without
// latest_version, and under the base's RECORD_NAME.
template <class R>
void read_top_level(const json::Json& in, R& record) {
  read_fields(detail::FieldReader(in, R::RECORD_NAME, {}), record);
}

}  // namespace

// "/suites/demo/42" gives "42". A url without a slash is returned whole, and one that ends in a
// slash gives an empty string.
std::string VersionWithoutAsset::id() const {
  const auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

std::filesystem::path VersionWithoutAsset::relative_path() const {
  // Both branches yield a view into url, so nothing is copied. Just one leading slash is dropped.
  const std::string_view rest = !url.empty() && url.front() == '/' ? std::string_view(url).substr(1) : url;
  auto path = path_utf8::from_utf8(rest).lexically_normal();
  // A url that is empty or just "/" leaves nothing after the strip, and "." stands for it, so the
  // result is never an empty path.
  if (path.empty()) return ".";
  return path.make_preferred();
}

// Looks at the name alone, so two assets with equal names but different ids are equivalent in
// sorted containers although == tells them apart.
bool operator<(const AssetWithoutVersion& a, const AssetWithoutVersion& b) {
  return a.name < b.name;
}

bool operator<(const VersionWithoutAsset& a, const VersionWithoutAsset& b) {
  return a.created < b.created;
}

// Groups versions by asset name and orders each group by creation time: every version of "a" comes
// before those of "b", however new it is.
bool operator<(const Version& a, const Version& b) {
  if (a.asset.name == b.asset.name) return a.created < b.created;
  return a.asset < b.asset;
}

std::string to_string(const VersionWithoutAsset& version) {
  return fmt::format("VersionWithoutAsset<{}>", version.name);
}

std::string to_string(const Version& version) {
  return fmt::format("Version<{}:{}>", version.asset.name, version.name);
}

void to_json(json::Json& out, const AssetWithoutVersion& record) {
  write_base(out, record);
}

void to_json(json::Json& out, const Asset& record) {
  write_base(out, record);
  if (record.latest_version) {
    // Indexing creates the key, and the nested record is then written straight into it.
    to_json(out["latest_version"], *record.latest_version);
  } else {
    out["latest_version"] = nullptr;
  }
}

void to_json(json::Json& out, const VersionWithoutAsset& record) {
  write_base(out, record);
}

void to_json(json::Json& out, const Version& record) {
  write_base(out, record);
  to_json(out["asset"], record.asset);
}

void from_json(const json::Json& in, AssetWithoutVersion& record) {
  read_top_level(in, record);
}
void from_json(const json::Json& in, Asset& record) {
  read_top_level(in, record);
}
void from_json(const json::Json& in, VersionWithoutAsset& record) {
  read_top_level(in, record);
}
void from_json(const json::Json& in, Version& record) {
  read_top_level(in, record);
}

void read_fields(const detail::FieldReader& in, AssetWithoutVersion& record) {
  record.name = in.non_empty_text("name");
  record.id = in.nullable_uuid("id");
  record.is_archived = in.boolean("is_archived", false);
  // The defaults are assigned here, not left to the member initialisers, because the record passed
  // in may already hold other values.
  record.asset_type = asset_type_default();
  if (auto text = in.optional_text("asset_type")) {
    auto type = asset_type_from_value(*text);
    // The dereference on the next line relies on fail not returning.
    if (!type) in.fail("asset_type", fmt::format("'{}' is not an asset type", *text));
    record.asset_type = *type;
  }
  record.suite_type = SuiteType::VAM;
  if (auto text = in.optional_text("suite_type")) {
    auto type = suite_type_from_value(*text);
    if (!type) in.fail("suite_type", fmt::format("'{}' is not a suite type", *text));
    record.suite_type = *type;
  }
  record.space_id = in.uuid("space_id", Uuid(GLOBAL_SPACE_ID));
}

void read_fields(const detail::FieldReader& in, Asset& record) {
  // The cast selects the base overload. Without it the call would resolve to this same function
  // and recurse without end.
  read_fields(in, static_cast<AssetWithoutVersion&>(record));
  // The server omits the key or sends null for an asset without versions.
  record.latest_version = in.nullable_record<VersionWithoutAsset>("latest_version");
}

void read_fields(const detail::FieldReader& in, VersionWithoutAsset& record) {
  record.name = in.non_empty_text("name");
  record.url = in.url_path("url");
  record.created = in.date_time("created");
  record.user = in.text("user");
}

void read_fields(const detail::FieldReader& in, Version& record) {
  // As for Asset, the cast is what keeps this from calling itself.
  read_fields(in, static_cast<VersionWithoutAsset&>(record));
  record.asset = in.record<AssetWithoutVersion>("asset");
}

}  // namespace qor::assets

namespace {

using qor::assets::detail::HashBuilder;

// Covers the same fields as the defaulted ==. A field added here must also take part in ==, or
// equal records could hash differently.
HashBuilder& add_base(HashBuilder& h, const qor::assets::AssetWithoutVersion& r) {
  return h.add(r.name).add(r.id).add(r.is_archived).add(r.asset_type).add(r.suite_type).add(r.space_id);
}

HashBuilder& add_base(HashBuilder& h, const qor::assets::VersionWithoutAsset& r) {
  return h.add(r.name).add(r.url).add(r.created).add(r.user);
}

}  // namespace

std::size_t std::hash<qor::assets::AssetWithoutVersion>::operator()(const qor::assets::AssetWithoutVersion& r) const {
  // The record's type name goes in first, so that records of different types with the same base
  // fields start from different input.
  HashBuilder h("AssetWithoutVersion");
  return add_base(h, r).value();
}

std::size_t std::hash<qor::assets::Asset>::operator()(const qor::assets::Asset& r) const {
  HashBuilder h("Asset");
  return add_base(h, r).add(r.latest_version).value();
}

std::size_t std::hash<qor::assets::VersionWithoutAsset>::operator()(const qor::assets::VersionWithoutAsset& r) const {
  HashBuilder h("VersionWithoutAsset");
  return add_base(h, r).value();
}

std::size_t std::hash<qor::assets::Version>::operator()(const qor::assets::Version& r) const {
  HashBuilder h("Version");
  return add_base(h, r).add(r.asset).value();
}
