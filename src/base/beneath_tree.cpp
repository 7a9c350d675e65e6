#include "base/beneath_tree.hpp"

#include "base/path_utf8.hpp"

#include <iterator>
#include <stdexcept>

namespace qor::beneath {
namespace fs = std::filesystem;

namespace {

std::system_error no_such_folder(const fs::path& where) {
  return std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                           path_utf8::to_utf8(where) + " is not there");
}

std::system_error through_a_link(const fs::path& where) {
  return std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                           path_utf8::to_utf8(where) + " is a link: nothing is written through it");
}

// The tree's own folder where a shared one is asked for; it lives as long as the tree.
std::shared_ptr<const Handle> unowned(const Handle& folder) {
  return std::shared_ptr<const Handle>(std::shared_ptr<const Handle>(), &folder);
}

// Folders kept open at most; past that the memory starts again (a download's folders come in
// no useful order to evict by).
constexpr std::size_t MAX_OPENED_FOLDERS = 256;

}  // namespace

std::shared_ptr<const Handle> Tree::opened_folder(const fs::path& relative) const {
  std::lock_guard lock(opened_->mutex);
  const auto found = opened_->folders.find(relative.native());
  return found == opened_->folders.end() ? nullptr : found->second;
}

void Tree::remember_folder(const fs::path& relative, std::shared_ptr<const Handle> folder) const {
  std::lock_guard lock(opened_->mutex);
  if (opened_->folders.size() >= MAX_OPENED_FOLDERS) opened_->folders.clear();
  opened_->folders.emplace(relative.native(), std::move(folder));
}

void Tree::forget_folders_in(const fs::path& relative) const {
  const auto& moved = relative.native();
  std::lock_guard lock(opened_->mutex);
  auto& folders = opened_->folders;
  for (auto it = folders.lower_bound(moved); it != folders.end() && it->first.starts_with(moved);) {
    const bool inside = it->first.size() == moved.size() || it->first[moved.size()] == '/' ||
                        it->first[moved.size()] == fs::path::preferred_separator;
    it = inside ? folders.erase(it) : std::next(it);
  }
}

// The folder at relative (plain, not empty), opened without following a link and remembered;
// nullopt when it or a folder on the way is missing and none may be made.
std::shared_ptr<const Handle> Tree::folder_at(const fs::path& relative, bool make_folders) const {
  if (auto known = opened_folder(relative)) return known;
  // Most folders are there and no link leads to them: one step opens them.
  auto [folder, missing] = open_linkless_folder(folder_, relative);
  if (missing && !make_folders) return nullptr;
  if (!folder) {
    // Else from the folder above it, itself found the same way: a link or a missing folder is
    // then met where it is.
    const fs::path above = relative.parent_path();
    const std::shared_ptr<const Handle> parent = above.empty() ? unowned(folder_) : folder_at(above, make_folders);
    if (!parent) return nullptr;
    const fs::path name = relative.filename();
    const Status found = status_of(*parent, name);
    if (found.kind == Kind::link) throw through_a_link(shown_ / relative);
    if (found.kind == Kind::missing && !make_folders) return nullptr;
    if (found.kind != Kind::missing && found.kind != Kind::folder)
      throw std::system_error(std::make_error_code(std::errc::not_a_directory),
                              path_utf8::to_utf8(shown_ / relative) + " is not a folder");
    // Opened without following a link: one put there meanwhile fails here.
    folder = found.kind == Kind::missing ? std::optional(make_folder(*parent, name)) : open_subfolder(*parent, name);
    if (!folder) throw through_a_link(shown_ / relative);
  }
  auto shared = std::make_shared<const Handle>(std::move(*folder));
  remember_folder(relative, shared);
  return shared;
}

// The folder of relative's last name, and the name; nullopt when a folder on the way is missing
// and none may be made.
std::optional<std::pair<std::shared_ptr<const Handle>, fs::path>> Tree::walk_to_parent(const fs::path& relative,
                                                                                       bool make_folders) const {
  if (!Tree::is_plain(relative)) {
    throw std::invalid_argument(path_utf8::to_utf8(relative) + " is not a plain relative path");
  }
  const fs::path above = relative.parent_path();
  if (above.empty()) {
    return std::pair{unowned(folder_), relative};
  }
  auto folder = folder_at(above, make_folders);
  if (!folder) return std::nullopt;
  return std::pair{std::move(folder), relative.filename()};
}

bool Tree::is_plain(const fs::path& relative) {
  const auto& text = relative.native();
  if (text.empty() || relative.has_root_name() || relative.has_root_directory()) return false;
  if (text.find(fs::path::value_type(0)) != text.npos) return false;
  // Every part, split at either separator: a backslash inside a name would be one on Windows.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '\\') ++end;
    const auto part = text.substr(start, end - start);
    if (part.empty() || part == fs::path(".").native() || part == fs::path("..").native()) return false;
    start = end + 1;
  }
  return true;
}

std::pair<std::shared_ptr<const Handle>, fs::path> Tree::parent_of(const fs::path& relative, bool make_folders) const {
  auto parent = walk_to_parent(relative, make_folders);
  if (!parent) throw no_such_folder(shown_ / relative.parent_path());
  return std::move(*parent);
}

Status Tree::status(const fs::path& relative) const {
  try {
    auto parent = walk_to_parent(relative, false);
    if (!parent) return Status{};
    return status_of(*parent->first, parent->second);
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory) return Status{};
    throw;
  }
}

Handle Tree::open_to_read(const fs::path& relative) const {
  const auto [folder, name] = parent_of(relative);
  const Status found = status_of(*folder, name);
  if (found.kind == Kind::link) throw through_a_link(shown_ / relative);
  if (found.kind != Kind::file)
    throw std::system_error(std::make_error_code(found.kind == Kind::missing ? std::errc::no_such_file_or_directory
                                                                             : std::errc::invalid_argument),
                            path_utf8::to_utf8(shown_ / relative) + " is not a regular file");
  // Opened beneath its folder, the name not followed.
  Resolution opened = open_by_walk(*folder, name, Target::file);
  if (!opened.opened())
    throw std::system_error(opened.error, "Unable to open " + path_utf8::to_utf8(shown_ / relative));
  return std::move(opened.handle);
}

Handle Tree::open_to_write(const fs::path& relative, bool append) const {
  const auto [folder, name] = parent_of(relative, true);
  try {
    return open_for_writing(*folder, name, append);
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::too_many_symbolic_link_levels) throw through_a_link(shown_ / relative);
    throw std::system_error(error.code(), "Unable to write " + path_utf8::to_utf8(shown_ / relative));
  }
}

void Tree::replace_file(const fs::path& relative, std::string_view bytes) const {
  const auto [folder, name] = parent_of(relative, true);
  const fs::path temporary = fs::path(".").native() + name.native() + fs::path(".new").native();
  const Status replaced = status_of(*folder, name);
  if (replaced.kind == Kind::link) throw through_a_link(shown_ / relative);
  {
    Handle file = open_for_writing(*folder, temporary);
    write_all(file, bytes);
    if (replaced.kind == Kind::file) set_permissions(file, replaced.permissions);
    if (!file.close()) throw std::system_error(std::make_error_code(std::errc::io_error), "Unable to write");
  }
  beneath::rename(*folder, temporary, *folder, name);
}

bool Tree::remove_file(const fs::path& relative) const {
  auto parent = walk_to_parent(relative, false);
  if (!parent || status_of(*parent->first, parent->second).kind == Kind::missing) return false;
  beneath::remove_file(*parent->first, parent->second);
  return true;
}

bool Tree::remove_empty_folder(const fs::path& relative) const {
  auto parent = walk_to_parent(relative, false);
  if (!parent || !beneath::remove_empty_folder(*parent->first, parent->second)) return false;
  forget_folders_in(relative);
  return true;
}

std::string Tree::read_file(const fs::path& relative) const {
  const Handle file = open_to_read(relative);
  std::string bytes;
  char block[64 * 1024];
  while (const std::size_t got = read_some(file, block, sizeof block)) bytes.append(block, got);
  return bytes;
}

void Tree::rename(const fs::path& from, const fs::path& to) const {
  const auto [from_folder, from_name] = parent_of(from);
  const auto [to_folder, to_name] = parent_of(to, true);
  const Status replaced = status_of(*to_folder, to_name);
  if (replaced.kind == Kind::link) throw through_a_link(shown_ / to);
  if (replaced.kind == Kind::file) {
    // The file keeps what the one it replaces had: its permission bits, or its attributes.
    Handle moved = open_for_writing(*from_folder, from_name, true);
    set_permissions(moved, replaced.permissions);
  }
  beneath::rename(*from_folder, from_name, *to_folder, to_name);
  forget_folders_in(from);  // when a folder moved, the paths of those opened in it changed
}

}  // namespace qor::beneath
