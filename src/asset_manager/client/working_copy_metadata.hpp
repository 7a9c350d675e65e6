#pragma once
// The working-copy bookkeeping that needs no server: the asset folder, the ".vam" folder, the
// stored index and change set, the ignore file and the upload archives.

#include "asset_manager/common/asset_type.hpp"
#include "asset_manager/common/changes.hpp"
#include "asset_manager/common/ignore_rules.hpp"
#include "asset_manager/common/index.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qor::assets {

// {"added", "deleted", "modified"}, each a list of local paths in character-code order.
using ChangeReport = std::map<std::string, std::vector<std::string>>;

// assets_dir joined with asset_name. A name that is not a legal folder name throws
// IllegalAssetNameException "{} is not a legal directory name on all supported systems" before
// anything is touched; with must_exist, a missing folder throws AssetManagerException
// "{} is not a directory".
std::filesystem::path get_asset_dir(std::string_view asset_name, const std::filesystem::path& assets_dir,
                                    bool must_exist = true);
// Throws IllegalAssetNameException unless the name is legal.
void check_asset_name(std::string_view asset_name);
// The last component of a folder path ("a/b/" gives "b").
std::string folder_name(const std::filesystem::path& folder);

// path/".vam", created (with missing parents) and hidden when missing.
std::filesystem::path ensure_vam_dir(const std::filesystem::path& path);
// Rewrites path/".vamignore" in place from the rules (text mode) and hides it.
void store_ignore_rules(const std::filesystem::path& path, const IgnoreRules& ignore_rules);
// Rewrites path/".vamignore" in place with exactly these bytes and hides it.
void store_ignore_file(const std::filesystem::path& path, std::string_view bytes);

// The stored index of the working copy. Throws AssetManagerException "Invalid asset path: {}"
// without a ".vam" folder, "No index found in path {}" without "index.json", and one carrying
// the failure's message when the file cannot be read as an index.
Index load_index(const std::filesystem::path& path);
// The working copy's current version: the version_url of the stored index.
std::string get_current_client_version(const std::filesystem::path& path);
// Writes the index as ".vam/index.json" (replacing it) and returns its path.
std::filesystem::path store_index(const std::filesystem::path& path, const Index& index);
// Writes the change set as ".vam/changes.json" (replacing it) and returns its path.
std::filesystem::path store_changes(const std::filesystem::path& path, const Changes& changes);

// path/".vam"/{folder name}.tar.gz
std::filesystem::path get_tar_path(const std::filesystem::path& path);
// The archive of every file the rules do not ignore, at the tar path (".vam" made when missing).
std::filesystem::path create_tar(const std::filesystem::path& path, const IgnoreRules& ignore_rules);
// The archive of the added files, then the modified ones, in list order, at the tar path.
std::filesystem::path create_changes_tar(const std::filesystem::path& asset_dir, const Changes& changes);

// The helper suites of a test-tool suite named in its "SuiteInfo" (each once); none for other
// asset types.
std::vector<std::string> get_dependencies(AssetType asset_type, const std::filesystem::path& asset_dir);

ChangeReport make_change_report(const Changes& changes);

}  // namespace qor::assets
