#pragma once
// What one load of the suite list found: the remote suites with their versions and the local
// suite folders with the version each is based on. A load builds a catalog of its own and hands
// it over whole when it ends; from then on nobody changes it, so readers on any thread share it
// without a lock and never see one half built.

#include "asset_manager/common/asset.hpp"
#include "asset_manager/common/uuid_value.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qor::suites {

// The local version of a folder that is a remote suite whose version cannot be told.
inline constexpr std::string_view UNKNOWN_LOCAL_VERSION = "<UNKNOWN>";

// The versions of one remote suite by URL, in the server's order: a URL that comes twice keeps
// its first place and takes the later version.
class RemoteVersions {
 public:
  RemoteVersions() = default;
  explicit RemoteVersions(const std::vector<assets::Version>& versions);

  void add(const assets::Version& version);
  const std::vector<assets::Version>& in_server_order() const { return versions_; }
  bool empty() const { return versions_.empty(); }
  const assets::Version* find_url(const std::string& url) const;

  // The version created last: among equal creation times, the one that comes last in the list.
  const assets::Version* latest() const;
  // The version created last: among equal creation times, the one that comes first in the list.
  const assets::Version* most_recently_created() const;

 private:
  std::vector<assets::Version> versions_;
  std::unordered_map<std::string, std::size_t> by_url_;
};

// The local version name of a remote suite's folder, from the version URL its index names:
// that version's name, else (no index) the most recently created version's, else "<UNKNOWN>".
std::string local_version_name(const RemoteVersions& versions, const std::optional<std::string>& current_url);

class SuiteCatalog {
 public:
  // While the load builds it.
  void set_remote(const std::string& suite_name, RemoteVersions versions);
  void set_local(const std::string& suite_name, std::string local_version);

  bool is_remote(const std::string& suite_name) const;
  std::optional<RemoteVersions> remote(const std::string& suite_name) const;
  // The local version name, or none when the suite has no local folder.
  std::optional<std::string> local_version(const std::string& suite_name) const;
  std::vector<std::string> local_names() const;
  // The remote and local names together, sorted without regard to case.
  std::vector<std::string> all_names() const;

  // The asset id of any of the suite's versions; throws AssetDoesNotExistException
  // "Unknown remote suite NAME" when it is not remote or has no versions.
  assets::Uuid asset_id(const std::string& suite_name) const;

 private:
  std::map<std::string, RemoteVersions> remote_suites_;
  std::map<std::string, std::string> local_suites_;
};

// The names of the suite's remote versions in the server's order; empty when it is not remote.
std::vector<std::string> existing_version_names(const SuiteCatalog& catalog, const std::string& suite_name);

// The name offered for the suite's next version: "version-1" when it is not remote, else
// "version-" and the number of its remote versions plus one (which may exist already).
std::string suggested_version_name(const SuiteCatalog& catalog, const std::string& suite_name);

}  // namespace qor::suites
