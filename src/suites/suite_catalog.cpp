/*
 * Holds the remote and local suites of one load and answers questions about their names and
 * versions. RemoteVersions keeps the versions in a vector for their order and an index by URL for
 * lookup; both change only in add, which keeps them in step. SuiteCatalog maps suite names to
 * these version lists and, separately, to local version names, so a suite may be in either map or
 * in both.
 */
#include "suites/suite_catalog.hpp"

#include "asset_manager/common/exceptions.hpp"
#include "base/unicode_text.hpp"

#include <algorithm>
#include <set>

namespace qor::suites {

RemoteVersions::RemoteVersions(const std::vector<assets::Version>& versions) {
  for (const auto& version : versions) add(version);
}

void RemoteVersions::add(const assets::Version& version) {
  // The size before the push is the position a new version will get. For a known URL try_emplace
  // leaves the stored position alone, and the version there is overwritten: URLs a, b, a leave the
  // second a at 0 and b at 1.
  const auto [found, inserted] = by_url_.try_emplace(version.url, versions_.size());
  if (inserted) {
    versions_.push_back(version);
  } else {
    versions_[found->second] = version;
  }
}

// The pointer refers into versions_, so a later add may invalidate it; the index stores positions
// rather than pointers for the same reason.
const assets::Version* RemoteVersions::find_url(const std::string& url) const {
  const auto found = by_url_.find(url);
  return found == by_url_.end() ? nullptr : &versions_[found->second];
}

const assets::Version* RemoteVersions::latest() const {
  const assets::Version* best = nullptr;
  for (const auto& version : versions_) {
    // With >= a later version of equal time replaces the best so far; most_recently_created uses >
    // and keeps the earlier one.
    if (!best || version.created.utc() >= best->created.utc()) best = &version;
  }
  return best;
}

const assets::Version* RemoteVersions::most_recently_created() const {
  const assets::Version* best = nullptr;
  for (const auto& version : versions_) {
    if (!best || version.created.utc() > best->created.utc()) best = &version;
  }
  return best;
}

std::string local_version_name(const RemoteVersions& versions, const std::optional<std::string>& current_url) {
  if (current_url) {
    // A URL that matches no version falls through to the unknown name, not to the newest version,
    // which is used only when there is no URL at all.
    if (const auto* version = versions.find_url(*current_url)) return version->name;
  } else if (const auto* newest = versions.most_recently_created()) {
    return newest->name;
  }
  return std::string(UNKNOWN_LOCAL_VERSION);
}

void SuiteCatalog::set_remote(const std::string& suite_name, RemoteVersions versions) {
  remote_suites_.insert_or_assign(suite_name, std::move(versions));
}

void SuiteCatalog::set_local(const std::string& suite_name, std::string local_version) {
  local_suites_.insert_or_assign(suite_name, std::move(local_version));
}

bool SuiteCatalog::is_remote(const std::string& suite_name) const {
  return remote_suites_.contains(suite_name);
}

// Returns a copy of the whole version list, so the result stays valid independently of the
// catalog.
std::optional<RemoteVersions> SuiteCatalog::remote(const std::string& suite_name) const {
  const auto found = remote_suites_.find(suite_name);
  if (found == remote_suites_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> SuiteCatalog::local_version(const std::string& suite_name) const {
  const auto found = local_suites_.find(suite_name);
  if (found == local_suites_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> SuiteCatalog::local_names() const {
  std::vector<std::string> names;
  for (const auto& [name, version] : local_suites_) names.push_back(name);
  return names;
}

// The set merges a suite that is both remote and local into one name. Sorting pairs of lower-case
// key and name then puts "beta", "alpha", "Alpha" in the order "Alpha", "alpha", "beta".
std::vector<std::string> SuiteCatalog::all_names() const {
  std::set<std::string> names;
  for (const auto& [name, versions] : remote_suites_) names.insert(name);
  for (const auto& [name, version] : local_suites_) names.insert(name);
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& name : names) keyed.emplace_back(text::utf8_lower(name), name);
  // Names that differ only in case keep their plain order, so the list is the same every time.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> sorted;
  for (auto& [key, name] : keyed) sorted.push_back(std::move(name));
  return sorted;
}

assets::Uuid SuiteCatalog::asset_id(const std::string& suite_name) const {
  if (const auto found = remote_suites_.find(suite_name); found != remote_suites_.end()) {
    for (const auto& version : found->second.in_server_order()) {
      // The first version with an id decides. When none has one, the loop ends and the suite is
      // reported like an unknown one.
      if (version.asset.id) return *version.asset.id;
    }
  }
  throw assets::AssetDoesNotExistException("Unknown remote suite " + suite_name);
}

std::vector<std::string> existing_version_names(const SuiteCatalog& catalog, const std::string& suite_name) {
  std::vector<std::string> names;
  if (const auto versions = catalog.remote(suite_name)) {
    for (const auto& version : versions->in_server_order()) names.push_back(version.name);
  }
  return names;
}

std::string suggested_version_name(const SuiteCatalog& catalog, const std::string& suite_name) {
  const auto versions = catalog.remote(suite_name);
  if (!versions) return "version-1";
  // Counts distinct URLs and does not look at the names: two versions give "version-3", and a
  // remote suite without versions gives "version-1".
  return "version-" + std::to_string(versions->in_server_order().size() + 1);
}

}  // namespace qor::suites
