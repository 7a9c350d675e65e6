/*
 * Compares a folder with a recorded file list, turns that list into the one of the next version,
 * and converts it to and from JSON. find_changes produces a Changes value from a folder walk and a
 * checksum pool, and apply_changes takes such a value to rebuild the list. Both look entries up
 * through a temporary map from local path to position, which relies on each local path occurring
 * at most once; read_fields enforces that for lists read from JSON. find_changes leaves the
 * entries as they are, while apply_changes swaps in the new list as one of its last steps.
 */
#include "asset_manager/common/index.hpp"

#include "asset_manager/common/checksum_pool.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/record_fields.hpp"
#include "asset_manager/common/working_copy.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace qor::assets {

Changes Index::find_changes(const std::filesystem::path& path, const IgnoreRules& ignore_rules) const {
  return find_changes(path, ignore_rules, calculate_checksum, checksum_workers());
}

Changes Index::find_changes(const std::filesystem::path& path, const IgnoreRules& ignore_rules,
                            const ChecksumFunction& compute_checksum, unsigned workers) const {
  // Entry positions by local path; found ones are crossed out, the rest are deleted.
  std::unordered_map<std::string, std::size_t> by_path;
  by_path.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // An entry without a local path gets no place in the map, so no file can match it and it ends
    // up among the deleted ones.
    if (entries[i].local_path) by_path.emplace(*entries[i].local_path, i);
  }
  std::vector<bool> found(entries.size(), false);

  // The walk settles what the sizes tell and hands the rest to the checksum pool, which starts
  // on them while the walk goes on; the indexed files it met keep their walk order here.
  struct Met {
    std::size_t entry;
    std::optional<std::size_t> job;  // none: modified by its size
  };
  std::vector<Met> met;
  ChecksumPool pool(compute_checksum, workers);
  Changes changes;
  std::exception_ptr walk_failure;
  try {
    ignore_rules.for_each_noticed_file(path, [&](const std::filesystem::directory_entry& file,
                                                 const std::string& local) {
      const auto it = by_path.find(local);
      // The second test covers a path met again after its entry was crossed out: it counts as
      // added, so one entry cannot enter `met` twice.
      if (it == by_path.end() || found[it->second]) {
        changes.added.push_back(local);
        return;
      }
      found[it->second] = true;
      const auto size = file.file_size();  // follows a link; throws the system error for a dangling one
      // An entry of 10 bytes against a file of 12 is modified without being read; only equal sizes
      // need a checksum.
      if (entries[it->second].size_differs(size)) {
        met.push_back({it->second, std::nullopt});
      } else {
        met.push_back({it->second, pool.add({file.path(), size})});
      }
    });
  } catch (...) {
    // The files met before it were read before the walk failed; a failure of theirs comes first.
    walk_failure = std::current_exception();
  }
  // The outcomes are looked up by the job numbers that pool.add returned, so all jobs have to be
  // finished before `met` is evaluated.
  const auto checksums = pool.finish();
  for (const auto& outcome : checksums) {
    if (outcome.failure) std::rethrow_exception(outcome.failure);
  }
  if (walk_failure) std::rethrow_exception(walk_failure);

  for (const auto& [entry, job] : met) {
    // A missing job is tested first, as only a present one may be dereferenced. The checksum is
    // present because failed outcomes were rethrown above. An entry without a checksum equals no
    // computed one and counts as modified.
    if (!job || *checksums[*job].checksum != entries[entry].checksum) changes.modified.push_back(entries[entry]);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!found[i]) changes.deleted.push_back(entries[i]);
  }
  return changes;
}

// With entries a, b, c and changes that add d, modify b and delete c, the new order is d, b, a.
void Index::apply_changes(const Changes& changes, std::string_view new_version_url,
                          const std::filesystem::path& changes_dir, const ChecksumFunction& compute_checksum) {
  std::unordered_map<std::string, std::size_t> by_path;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].local_path) by_path.emplace(*entries[i].local_path, i);
  }
  std::vector<bool> dropped(entries.size(), false);
  std::unordered_set<std::string> named;
  // One set serves all three lists, so a path that is both added and deleted is refused, as is one
  // repeated within a list.
  const auto name_once = [&](const std::string& local_path) {
    if (!named.insert(local_path).second) {
      throw AssetManagerException(fmt::format("Cannot apply changes: {} is named more than once", local_path));
    }
  };
  const auto take_from_index = [&](const IndexEntry& entry) {
    const std::string local_path = entry.local_path.value_or(std::string());
    name_once(local_path);
    const auto it = by_path.find(local_path);
    if (it == by_path.end()) {
      throw AssetManagerException(fmt::format("Cannot apply changes: {} is not in the index", local_path));
    }
    // Entries are only marked here, not erased, because the positions in by_path must stay valid
    // until the untouched ones are copied.
    dropped[it->second] = true;
  };
  // Size and checksum come from the file itself: the modified entries that find_changes reports
  // are the old ones and still carry the previous values.
  const auto new_entry = [&](const std::string& local_path) {
    const auto file = changes_dir / local_path_to_relative(local_path);
    IndexEntry entry;
    entry.local_path = local_path;
    entry.remote_path = get_remote_path(local_path, new_version_url);
    entry.size = static_cast<std::int64_t>(std::filesystem::file_size(file));
    entry.checksum = compute_checksum(file);
    return entry;
  };

  std::vector<IndexEntry> updated;
  // Enough for every case, since a modified entry replaces an old one: 3 entries and 1 added file
  // need at most 4 places.
  updated.reserve(entries.size() + changes.added.size());
  for (const auto& local_path : changes.added) {
    name_once(local_path);
    if (by_path.contains(local_path)) {
      throw AssetManagerException(
          fmt::format("Cannot apply changes: the added {} is already in the index", local_path));
    }
    updated.push_back(new_entry(local_path));
  }
  for (const auto& entry : changes.modified) {
    // Checked against the index before new_entry reads the file, so an unknown path fails without
    // a checksum being computed.
    take_from_index(entry);
    updated.push_back(new_entry(*entry.local_path));
  }
  for (const auto& entry : changes.deleted) take_from_index(entry);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!dropped[i]) updated.push_back(entries[i]);
  }
  // Only now, so that a failure leaves the index as it was.
  entries = std::move(updated);
  version_url = new_version_url;
}

// Searches from the front and returns a copy, so changing the result does not change the index. An
// entry without a local path matches no text, not even an empty one.
std::optional<IndexEntry> Index::get_entry(std::string_view local_path) const {
  for (const auto& entry : entries) {
    if (entry.local_path == local_path) return entry;
  }
  return std::nullopt;
}

std::optional<IndexEntry> Index::get_ignore_rules_entry() const {
  return get_entry(VAM_IGNORE_FILE_NAME);
}

void to_json(json::Json& out, const Index& record) {
  out = json::Json::object();
  out["asset_name"] = record.asset_name;
  out["version_url"] = record.version_url;
  // Set to a list before the loop, so an index without entries writes an empty list and not null,
  // which record_list would refuse on reading.
  auto& entries = out["entries"] = json::Json::array();
  for (const auto& entry : record.entries) to_json(entries.emplace_back(), entry);
}

void from_json(const json::Json& in, Index& record) {
  read_fields(detail::FieldReader(in, Index::RECORD_NAME, {}), record);
}

void read_fields(const detail::FieldReader& in, Index& record) {
  record.asset_name = in.non_empty_text("asset_name");
  record.version_url = in.url_path("version_url");
  record.entries = in.record_list<IndexEntry>("entries", true);
  // The views point into record.entries, which must not change while this set is in use. Entries
  // without a local path are not compared and may occur repeatedly.
  std::unordered_set<std::string_view> seen;
  for (const auto& entry : record.entries) {
    if (entry.local_path && !seen.insert(*entry.local_path).second) {
      in.fail("entries", fmt::format("the local path {} occurs more than once", *entry.local_path));
    }
  }
}

}  // namespace qor::assets

// Covers the same three fields as operator==, so equal indexes hash alike; the order of the
// entries counts in both.
std::size_t std::hash<qor::assets::Index>::operator()(const qor::assets::Index& r) const {
  return qor::assets::detail::HashBuilder("Index").add(r.asset_name).add(r.version_url).add(r.entries).value();
}
