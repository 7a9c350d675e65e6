/*
 * Keeps a working copy's bookkeeping on disk: the index, the change list, the ignore rules and the
 * upload archives. The store functions create the metadata folder when it is missing, while
 * loading the index demands that it exists. Both archive builders collect their members first,
 * then write to the same path inside that folder and leave the finished file for the caller to
 * delete. Name checks and small reports for callers complete the set.
 */
#include "asset_manager/client/working_copy_metadata.hpp"

#include "asset_manager/client/upload_archive.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/records.hpp"
#include "asset_manager/common/suite_info_modifier.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

namespace qor::assets {
namespace {

std::string shown(const std::filesystem::path& path) {
  return path_utf8::to_utf8(path);
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Call it after flush(): buffered bytes may fail only when they are pushed out. errno may be 0
// even then, hence EIO as the fallback.
void check_written(const std::fstream& stream, const std::filesystem::path& path) {
  if (!stream) {
    throw std::filesystem::filesystem_error("Unable to write file", path,
                                            std::error_code(errno ? errno : EIO, std::generic_category()));
  }
}

}  // namespace

void check_asset_name(std::string_view asset_name) {
  if (!is_legal_directory_name(asset_name)) {
    throw IllegalAssetNameException(
        fmt::format("{} is not a legal directory name on all supported systems", asset_name));
  }
}

// A trailing slash leaves no filename, so the parent's is taken: "/work/suite" and "/work/suite/"
// both give "suite". The root folder gives an empty name.
std::string folder_name(const std::filesystem::path& folder) {
  const auto normal = folder.lexically_normal();
  return path_utf8::to_utf8(normal.has_filename() ? normal.filename() : normal.parent_path().filename());
}

std::filesystem::path get_asset_dir(std::string_view asset_name, const std::filesystem::path& assets_dir,
                                    bool must_exist) {
  check_asset_name(asset_name);
  // An empty name would make the assets folder itself the asset folder.
  if (asset_name.empty()) throw IllegalAssetNameException("An asset name is empty");
  const auto asset_dir = assets_dir / path_utf8::from_utf8(asset_name);
  // With the error code, a folder that cannot be examined is reported as "not a directory" instead
  // of throwing filesystem_error.
  std::error_code error;
  if (must_exist && !std::filesystem::is_directory(asset_dir, error)) {
    throw AssetManagerException(fmt::format("{} is not a directory", shown(asset_dir)));
  }
  return asset_dir;
}

// Hiding happens only on creation; a folder that already exists is left as it is. Missing parent
// folders are created too.
std::filesystem::path ensure_vam_dir(const std::filesystem::path& path) {
  const auto vam_dir = path / VAM_DIR_NAME;
  if (!std::filesystem::exists(vam_dir)) {
    std::filesystem::create_directories(vam_dir);
    hide_file_or_dir(vam_dir);
  }
  return vam_dir;
}

void store_ignore_rules(const std::filesystem::path& path, const IgnoreRules& ignore_rules) {
  const auto file_path = path / VAM_IGNORE_FILE_NAME;
  {
    auto file = open_file_for_writing(file_path);
    ignore_rules.write_vam_ignore(file);
    file.flush();
    check_written(file, file_path);
  }
  hide_file_or_dir(file_path);
}

void store_ignore_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto file_path = path / VAM_IGNORE_FILE_NAME;
  {
    auto file = open_file_for_writing(file_path, true);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.flush();
    check_written(file, file_path);
  }
  hide_file_or_dir(file_path);
}

// The two checks tell a folder that is no working copy from one whose index is missing. Unlike the
// store functions, this creates nothing.
Index load_index(const std::filesystem::path& path) {
  const auto vam_dir = path / VAM_DIR_NAME;
  std::error_code error;
  if (!std::filesystem::exists(vam_dir, error)) {
    throw AssetManagerException(fmt::format("Invalid asset path: {}", shown(path)));
  }
  const auto index_path = vam_dir / INDEX_FILE_NAME;
  if (!std::filesystem::exists(index_path, error)) {
    throw AssetManagerException(fmt::format("No index found in path {}", shown(path)));
  }
  log::get(SERVICE_NAME)->debug("Loading index from {}", shown(index_path));
  try {
    return load_record_file<Index>(index_path);
  } catch (const AssetManagerException&) {
    throw;
  } catch (const std::exception& failure) {
    std::throw_with_nested(AssetManagerException(failure.what()));
  }
}

std::string get_current_client_version(const std::filesystem::path& path) {
  return load_index(path).version_url;
}

std::filesystem::path store_index(const std::filesystem::path& path, const Index& index) {
  const auto index_path = ensure_vam_dir(path) / INDEX_FILE_NAME;
  store_record_file(index_path, index);
  return index_path;
}

std::filesystem::path store_changes(const std::filesystem::path& path, const Changes& changes) {
  const auto changes_path = ensure_vam_dir(path) / CHANGES_FILE_NAME;
  store_record_file(changes_path, changes);
  return changes_path;
}

// Only computes the path: for "/work/suite" it is suite.tar.gz in that folder's metadata folder.
// Both archive builders use it, so a second archive replaces the first, and an upload must be done
// with its file before another build starts.
std::filesystem::path get_tar_path(const std::filesystem::path& path) {
  return path / VAM_DIR_NAME / path_utf8::from_utf8(folder_name(path) + ".tar.gz");
}

std::filesystem::path create_tar(const std::filesystem::path& path, const IgnoreRules& ignore_rules) {
  std::vector<ArchiveMember> members;
  // Listing comes before the metadata folder and the archive are made, so what this call creates
  // cannot end up among its own members.
  for (const auto& file : ignore_rules.get_noticed_files(path)) members.push_back({file, get_local_path(file, path)});
  ensure_vam_dir(path);
  const auto tar_path = get_tar_path(path);
  write_upload_archive(tar_path, members);
  return tar_path;
}

// Packs only added and modified files, since deleted ones have nothing left to read. A listed file
// that has vanished since makes the archive writer throw, and no archive remains.
std::filesystem::path create_changes_tar(const std::filesystem::path& asset_dir, const Changes& changes) {
  std::vector<ArchiveMember> members;
  for (const auto& local_path : changes.added)
    members.push_back({asset_dir / local_path_to_relative(local_path), local_path});
  for (const auto& local_path : changes.modified_local_paths())
    members.push_back({asset_dir / local_path_to_relative(local_path), local_path});
  ensure_vam_dir(asset_dir);
  const auto tar_path = get_tar_path(asset_dir);
  write_upload_archive(tar_path, members);
  return tar_path;
}

std::vector<std::string> get_dependencies(AssetType asset_type, const std::filesystem::path& asset_dir) {
  if (asset_type != AssetType::TVF_SUITE) return {};
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (auto& name : get_helper_suite_names(asset_dir)) {
    // Keeps first-seen order: a, b, a gives a, b. The set must take a copy, because the name is
    // moved into the result afterwards.
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

// Sorts copies, so the Changes keep their own order and the report does not depend on it.
ChangeReport make_change_report(const Changes& changes) {
  return {{"added", sorted(changes.added)},
          {"deleted", sorted(changes.deleted_local_paths())},
          {"modified", sorted(changes.modified_local_paths())}};
}

}  // namespace qor::assets
