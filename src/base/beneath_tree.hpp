#pragma once
// A folder opened once, whose files are then read, written, renamed and deleted by relative
// paths that never leave it: each folder on the way is opened without following a link, so a
// link anywhere in a path fails that change instead of leading elsewhere. For writers that fill
// a folder of their own (a download into an asset folder), where no path has a reason to pass
// through a link.

#include "base/beneath.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qor::beneath {

class Tree {
 public:
  Tree(Handle folder, std::filesystem::path shown)
      : folder_(std::move(folder)), shown_(std::move(shown)), opened_(std::make_shared<OpenedFolders>()) {}
  // The folder at path, links in path itself followed (it was chosen, or judged, before). Throws
  // std::system_error.
  static Tree open(const std::filesystem::path& path) { return Tree(open_folder(path), path); }

  const Handle& handle() const { return folder_; }
  // The folder's path, for messages.
  const std::filesystem::path& shown() const { return shown_; }

  // Whether relative is a plain relative path in normal form: no root, no empty, "." or ".."
  // part, no NUL.
  static bool is_plain(const std::filesystem::path& relative);

  // The folder that holds relative's last name, opened without following a link (the missing
  // ones made with make_folders), and that name. Throws std::invalid_argument for a path that
  // is not plain, std::system_error otherwise: too_many_symbolic_link_levels when a folder on
  // the way is a link, no_such_file_or_directory when one is missing.
  std::pair<std::shared_ptr<const Handle>, std::filesystem::path> parent_of(const std::filesystem::path& relative,
                                                                            bool make_folders = false) const;

  // The status of relative, its last name not followed; kind missing when it, or a folder on
  // the way, is not there.
  Status status(const std::filesystem::path& relative) const;
  // Opens the regular file relative to read. Throws std::system_error (a link is refused).
  Handle open_to_read(const std::filesystem::path& relative) const;
  // Opens the regular file relative to write (beneath::open_for_writing), its folders made.
  Handle open_to_write(const std::filesystem::path& relative, bool append = false) const;
  // Replaces relative's content as one step: the bytes go to a new file beside it, which then
  // takes its name with the permissions of the file it replaces. A link of that name is kept and
  // the call fails.
  void replace_file(const std::filesystem::path& relative, std::string_view bytes) const;
  // Deletes the file or link relative; false when it is not there.
  bool remove_file(const std::filesystem::path& relative) const;
  // Deletes the folder relative when it is empty; false when it is not (or not there).
  bool remove_empty_folder(const std::filesystem::path& relative) const;
  // The whole content of the regular file relative (a link refused). Throws std::system_error.
  std::string read_file(const std::filesystem::path& relative) const;
  // Gives from the name to (its folders made), replacing a file there and keeping that file's
  // permissions (on Windows its attributes). A link named to is kept and the call fails.
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) const;

 private:
  // The folders opened lately, by relative path: a download writes many files into few folders,
  // and each is opened once. A folder stays the one opened even if a link takes its name
  // afterwards, as an open file does. Shared by the copies of a tree.
  struct OpenedFolders {
    std::mutex mutex;
    // Sorted: a folder, then those in it.
    std::map<std::filesystem::path::string_type, std::shared_ptr<const Handle>> folders;
  };
  std::shared_ptr<const Handle> opened_folder(const std::filesystem::path& relative) const;
  void remember_folder(const std::filesystem::path& relative, std::shared_ptr<const Handle> folder) const;
  void forget_folders_in(const std::filesystem::path& relative) const;
  std::shared_ptr<const Handle> folder_at(const std::filesystem::path& relative, bool make_folders) const;
  std::optional<std::pair<std::shared_ptr<const Handle>, std::filesystem::path>> walk_to_parent(
      const std::filesystem::path& relative, bool make_folders) const;

  Handle folder_;
  std::filesystem::path shown_;
  std::shared_ptr<OpenedFolders> opened_;
};

}  // namespace qor::beneath
