/*
 * Decides whether a file on disk still matches its index entry, orders entries by local path, and
 * converts them to and from JSON, where absent texts are written as null and read back as absent.
 */
#include "asset_manager/common/index_entry.hpp"

#include "asset_manager/common/record_fields.hpp"

#include <fmt/format.h>

namespace qor::assets {
namespace {

json::Json nullable(const std::optional<std::string>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

}  // namespace

// Index::find_changes applies the same size-then-checksum test on its own, so a change to what
// counts as modified belongs in both places.
bool IndexEntry::is_modified(const std::filesystem::directory_entry& file,
                             const ChecksumFunction& compute_checksum) const {
  // follows a link; throws the system error for a dangling one
  if (size_differs(file.file_size())) return true;
  return compute_checksum(file.path()) != checksum;
}

// An entry without a local path sorts before those with one. Entries with equal paths but
// different sizes are equivalent here although operator== tells them apart, so an ordered set
// would keep just one.
bool operator<(const IndexEntry& a, const IndexEntry& b) {
  return a.local_path < b.local_path;
}

std::string to_string(const IndexEntry& entry) {
  return fmt::format("IndexEntry<{}>", entry.local_path ? *entry.local_path : std::string("None"));
}

void to_json(json::Json& out, const IndexEntry& record) {
  out = json::Json::object();
  out["local_path"] = nullable(record.local_path);
  out["remote_path"] = nullable(record.remote_path);
  out["size"] = record.size;
  out["checksum"] = nullable(record.checksum);
}

void from_json(const json::Json& in, IndexEntry& record) {
  read_fields(detail::FieldReader(in, IndexEntry::RECORD_NAME, {}), record);
}

void read_fields(const detail::FieldReader& in, IndexEntry& record) {
  record.local_path = in.nullable_text("local_path");
  record.remote_path = in.nullable_text("remote_path");
  // A missing size reads as 0. A negative one is accepted, and size_differs then reports every
  // file as different.
  record.size = in.integer("size", 0);
  record.checksum = in.nullable_text("checksum");
}

}  // namespace qor::assets

std::size_t std::hash<qor::assets::IndexEntry>::operator()(const qor::assets::IndexEntry& r) const {
  return qor::assets::detail::HashBuilder("IndexEntry")
      .add(r.local_path)
      .add(r.remote_path)
      .add(r.size)
      .add(r.checksum)
      .value();
}
