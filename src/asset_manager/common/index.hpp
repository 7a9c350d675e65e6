#pragma once
// The file list of one version, and change detection against a folder.

#include "asset_manager/common/changes.hpp"
#include "asset_manager/common/file_checksum.hpp"
#include "asset_manager/common/ignore_rules.hpp"
#include "asset_manager/common/index_entry.hpp"
#include "base/json_text.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets {

struct Index {
  static constexpr std::string_view RECORD_NAME = "Index";

  std::string asset_name;
  std::string version_url;          // the url of the version this index describes
  std::vector<IndexEntry> entries;  // each local path at most once

  // Compares the folder `path` with the index, leaving out what the rules ignore. Each file is
  // read at most once, and only when its size equals its entry's. `added` and `modified` come in
  // walk order, `deleted` in index order; an indexed file that the rules ignore counts as deleted.
  // Unreadable files and folders throw std::filesystem::filesystem_error: the first one in walk
  // order. The checksums are computed on every core (checksum_workers()).
  Changes find_changes(const std::filesystem::path& path, const IgnoreRules& ignore_rules) const;
  // The same with checksums from compute_checksum on `workers` threads at once; with more than
  // one, compute_checksum must be safe to call from several threads. The result does not depend
  // on the number of workers.
  Changes find_changes(const std::filesystem::path& path, const IgnoreRules& ignore_rules,
                       const ChecksumFunction& compute_checksum, unsigned workers = 1) const;

  // Makes the index describe the version `version_url` built from it plus `changes`, whose added
  // and modified files lie under `changes_dir`. New entries (added, then modified) come first,
  // untouched ones follow in their previous order and keep their remote paths. Throws
  // AssetManagerException, leaving the index unchanged, when a modified or deleted path is not in
  // the index, an added one already is, a path is named twice, or a path leads out of changes_dir.
  void apply_changes(const Changes& changes, std::string_view version_url, const std::filesystem::path& changes_dir,
                     const ChecksumFunction& compute_checksum = calculate_checksum);

  // The first entry with exactly that local path.
  std::optional<IndexEntry> get_entry(std::string_view local_path) const;
  std::optional<IndexEntry> find_entry(std::string_view local_path) const { return get_entry(local_path); }
  // The entry of ".vamignore".
  std::optional<IndexEntry> get_ignore_rules_entry() const;

  bool operator==(const Index&) const = default;
};

void to_json(json::Json& out, const Index& record);
void from_json(const json::Json& in, Index& record);
void read_fields(const detail::FieldReader& in, Index& record);

}  // namespace qor::assets

template <>
struct std::hash<qor::assets::Index> {
  std::size_t operator()(const qor::assets::Index& record) const;
};
