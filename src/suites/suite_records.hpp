#pragma once
// The records of the suite dialog, free of Qt: a suite's row in the list, the outcome of
// scanning one suite, the severity of a message, and the tree of changed files.

#include "asset_manager/common/asset.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::suites {

// How the information line presents a message.
enum class Severity { ERROR, WARN, INFO };

// "error", "warning", "informational".
std::string_view value_of(Severity severity);

// The result of scanning one suite.
enum class SuiteState {
  LOCAL_ONLY = 0,          // on disk, not on the server
  REMOTE_ONLY = 1,         // only on the server (also: no suite selected)
  LOCAL_OUT_OF_DATE = 2,   // the server has a newer version than the local copy
  REMOTE_OUT_OF_DATE = 3,  // based on the latest version, with local changes
  UP_TO_DATE = 4,          // the latest version without changes
};

// One row of the suite list.
struct Suite {
  enum State {
    MISSING_FROM_REMOTE = 0,
    MISSING_FROM_LOCAL = 1,
    OUT_OF_DATE = 2,
    UP_TO_DATE = 3,
  };

  std::string name;
  std::optional<std::string> local_version;       // none: no local folder
  std::optional<assets::Version> remote_version;  // the latest remote version

  std::string local_version_name() const { return local_version.value_or(""); }
  std::string remote_version_name() const;
  // The creation time in the local time zone, "%x at %I:%M %p"; empty without a remote version.
  std::string remote_version_created_at() const;
  std::string remote_version_author() const;
  State state() const;
  std::string state_text() const;
};

// A creation time (taken as UTC) in the local time zone: the locale's date, " at ", the hour on
// the 12-hour clock, the minutes and the locale's AM or PM mark.
std::string format_created_at(const assets::DateTime& created);

// A folder of the changed-files tree: its files with their change kinds ("added", "deleted",
// "modified") in the order added, and its subfolders by name.
class Folder {
 public:
  using File = std::pair<std::string, std::string>;  // (file name, change kind)

  Folder() = default;
  explicit Folder(std::string folder_name) : name(std::move(folder_name)) {}

  // The subfolder of that name, made when missing.
  Folder& add_folder(const std::string& folder_name);
  void add_file(std::string file_name, std::string change_kind);
  // Walks down (making folders as needed) along a relative path with "/" or the platform's
  // separators and adds its last part as a file. A path without parts adds nothing.
  void add_path(std::string_view path, const std::string& change_kind);

  // Subfolders sorted by name (plain character order).
  std::vector<const Folder*> get_folders() const;
  // Files sorted by name; equal names keep their order.
  std::vector<File> get_files() const;
  // True when neither this folder nor any below it holds a file.
  bool is_empty() const;

  std::string name;

 private:
  std::vector<File> files_;
  std::map<std::string, Folder> folders_;
};

}  // namespace qor::suites
