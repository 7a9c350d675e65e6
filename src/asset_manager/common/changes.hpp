#pragma once
// A change set: how a folder differs from a version's index.

#include "asset_manager/common/index_entry.hpp"
#include "base/json_text.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets {

struct CombinedChanges;

struct Changes {
  static constexpr std::string_view RECORD_NAME = "Changes";

  std::vector<std::string> added;    // local paths present in the folder, absent from the index
  std::vector<IndexEntry> deleted;   // index entries whose file is absent from the folder
  std::vector<IndexEntry> modified;  // the index's (old) entries of files that differ

  // The local paths of the deleted / modified entries, in list order.
  std::vector<std::string> deleted_local_paths() const;
  std::vector<std::string> modified_local_paths() const;
  // Every local path named by the three lists.
  std::set<std::string> all_paths() const;

  // Folds this change set and `other`, a change set made afterwards against the state this one
  // leads to, into one.
  CombinedChanges combine(const Changes& other) const;

  bool operator==(const Changes&) const = default;
};

// The three results of Changes::combine.
struct CombinedChanges {
  Changes changes;                  // from the first set's base to the second set's end state
  std::vector<std::string> store;   // paths whose content from the second set must be stored
  std::vector<std::string> remove;  // paths whose content stored for the first set must be removed
};

void to_json(json::Json& out, const Changes& record);
void from_json(const json::Json& in, Changes& record);
void read_fields(const detail::FieldReader& in, Changes& record);

}  // namespace qor::assets

template <>
struct std::hash<qor::assets::Changes> {
  std::size_t operator()(const qor::assets::Changes& record) const;
};
