/*
 * Folds two successive change sets into one and converts change sets to and from JSON. The folding
 * first indexes the later set by path, then walks the earlier set's three lists and decides each
 * path by its role in the later one, and finally appends the paths that only the later set names.
 * Along the way it collects which contents have to be stored and which removed.
 */
#include "asset_manager/common/changes.hpp"

#include "asset_manager/common/record_fields.hpp"

#include <unordered_map>
#include <unordered_set>

namespace qor::assets {
namespace {

// Entries without a local path are skipped, so the result can be shorter than the input.
std::vector<std::string> local_paths(const std::vector<IndexEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    if (entry.local_path) out.push_back(*entry.local_path);
  }
  return out;
}

std::string path_of(const IndexEntry& entry) {
  return entry.local_path.value_or(std::string());
}

// How a change set names each path; a path named in several lists counts as added before
// modified before deleted.
class PathRoles {
 public:
  enum class Role { NONE, ADDED, MODIFIED, DELETED };

  // Filled from the weakest role to the strongest, each assignment overwriting the last: a path in
  // both deleted and added ends up ADDED. The map keeps pointers into the change set, which must
  // therefore outlive this object.
  explicit PathRoles(const Changes& changes) {
    for (const auto& entry : changes.deleted) roles_[path_of(entry)] = {Role::DELETED, &entry};
    for (const auto& entry : changes.modified) roles_[path_of(entry)] = {Role::MODIFIED, &entry};
    for (const auto& path : changes.added) roles_[path] = {Role::ADDED, nullptr};
  }

  Role role(const std::string& path) const {
    const auto it = roles_.find(path);
    return it == roles_.end() ? Role::NONE : it->second.role;
  }
  const IndexEntry& entry(const std::string& path) const { return *roles_.at(path).entry; }

 private:
  struct Named {
    Role role;
    const IndexEntry* entry;
  };
  std::unordered_map<std::string, Named> roles_;
};

}  // namespace

std::vector<std::string> Changes::deleted_local_paths() const {
  return local_paths(deleted);
}

std::vector<std::string> Changes::modified_local_paths() const {
  return local_paths(modified);
}

std::set<std::string> Changes::all_paths() const {
  std::set<std::string> paths(added.begin(), added.end());
  for (const auto& path : local_paths(deleted)) paths.insert(path);
  for (const auto& path : local_paths(modified)) paths.insert(path);
  return paths;
}

// Entries kept from this set carry the old state of the common base, so they win over the later
// set's entries for the same path. For example, if this set modifies "x" and deletes "y", and the
// later one deletes "x" and adds "y", the result deletes "x" and modifies "y", with "y" in store
// and "x" in remove.
CombinedChanges Changes::combine(const Changes& other) const {
  using Role = PathRoles::Role;
  const PathRoles b(other);
  const auto named_by_a = all_paths();
  CombinedChanges out;
  auto& c = out.changes;

  for (const auto& path : added) {
    switch (b.role(path)) {
      case Role::ADDED: c.added.push_back(path); break;
      case Role::MODIFIED:
        // The base never had this file, so it stays an addition even though its content changed
        // again.
        c.added.push_back(path);
        out.store.push_back(path);
        break;
      // Added and then deleted cancels out: the path appears in no list of the result, and just
      // its stored content has to go.
      case Role::DELETED: out.remove.push_back(path); break;
      case Role::NONE: c.added.push_back(path); break;
    }
  }
  for (const auto& entry : modified) {
    const auto path = path_of(entry);
    switch (b.role(path)) {
      // Content that the later set brings again (added or modified) replaces the earlier content.
      case Role::ADDED:
      case Role::MODIFIED:
        c.modified.push_back(entry);
        out.store.push_back(path);
        break;
      case Role::DELETED:
        // The entry describes the file as the base had it, which is what a deletion relative to
        // the base must name.
        c.deleted.push_back(entry);
        out.remove.push_back(path);
        break;
      case Role::NONE: c.modified.push_back(entry); break;
    }
  }
  for (const auto& entry : deleted) {
    const auto path = path_of(entry);
    // The base had the file and the end state has it again, so together the two steps are a
    // modification. With any other role the path stays deleted.
    if (b.role(path) == Role::ADDED) {
      c.modified.push_back(entry);
      out.store.push_back(path);
    } else {
      c.deleted.push_back(entry);
    }
  }

  // Paths only the later set names, each once, in the order of its lists.
  std::unordered_set<std::string> done;
  // The insert comes last so that a path is marked done only when it is really taken. Comparing
  // the role makes a path that sits in several lists count just in its strongest one.
  const auto first_time = [&](const std::string& path, Role listed_as) {
    return !named_by_a.contains(path) && b.role(path) == listed_as && done.insert(path).second;
  };
  for (const auto& path : other.added) {
    if (!first_time(path, Role::ADDED)) continue;
    c.added.push_back(path);
    out.store.push_back(path);
  }
  for (const auto& entry : other.modified) {
    const auto path = path_of(entry);
    if (!first_time(path, Role::MODIFIED)) continue;
    c.modified.push_back(entry);
    out.store.push_back(path);
  }
  // Nothing goes into remove here, because the first set does not name these paths and so stored
  // no content for them.
  for (const auto& entry : other.deleted) {
    if (!first_time(path_of(entry), Role::DELETED)) continue;
    c.deleted.push_back(entry);
  }
  return out;
}

void to_json(json::Json& out, const Changes& record) {
  out = json::Json::object();
  out["added"] = record.added;
  auto& deleted = out["deleted"] = json::Json::array();
  // Filled before the next key is inserted, so the reference need not survive that insertion.
  for (const auto& entry : record.deleted) to_json(deleted.emplace_back(), entry);
  auto& modified = out["modified"] = json::Json::array();
  for (const auto& entry : record.modified) to_json(modified.emplace_back(), entry);
}

void from_json(const json::Json& in, Changes& record) {
  read_fields(detail::FieldReader(in, Changes::RECORD_NAME, {}), record);
}

void read_fields(const detail::FieldReader& in, Changes& record) {
  record.added = in.text_list("added", {});
  record.deleted = in.record_list<IndexEntry>("deleted", false);
  record.modified = in.record_list<IndexEntry>("modified", false);
}

}  // namespace qor::assets

std::size_t std::hash<qor::assets::Changes>::operator()(const qor::assets::Changes& r) const {
  // Takes in the same three lists that the defaulted == compares.
  return qor::assets::detail::HashBuilder("Changes").add(r.added).add(r.deleted).add(r.modified).value();
}
