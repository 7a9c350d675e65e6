// Windows: each component is opened without following a reparse point; one that is a link or
// junction is opened following it and judged by the final path of what it opens, which must lie
// below the folder's own final path. Names are passed to the wide calls only.
#include "base/beneath.hpp"
#ifdef _WIN32

#include "base/path_utf8.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <deque>

namespace qor::beneath {
namespace fs = std::filesystem;

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int MAX_LINKS = 63;  // as Windows allows reparse points in one path

// The Windows code is kept as it is, in the system category; the standard library maps such codes
// to std::errc, which is what lets Tree::status compare one with no_such_file_or_directory.
std::error_code win_error(DWORD code = GetLastError()) {
  return {static_cast<int>(code), std::system_category()};
}

// Must stay [[noreturn]]: make_folder ends in a call to it and has no return after that.
[[noreturn]] void throw_win_error(const std::string& what, DWORD code = GetLastError()) {
  throw std::system_error(win_error(code), what);
}

Resolution with_error(Outcome outcome, std::error_code error) {
  Resolution result;
  result.outcome = outcome;
  result.error = error;
  return result;
}

Resolution opened(HANDLE handle) {
  Resolution result;
  result.outcome = Outcome::opened;
  result.handle = Handle(handle);
  return result;
}

// Windows gives the first code when the last name is absent and the second when a folder on the
// way is; both count as missing.
bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// FILE_FLAG_BACKUP_SEMANTICS is needed for CreateFileW to open a folder at all. With flags 0 links
// are followed; with FILE_FLAG_OPEN_REPARSE_POINT the link itself is opened. Sharing deletion
// matters because Tree keeps folders open: its remove_empty_folder deletes a folder before
// forgetting the handle it may still hold.
HANDLE open_path(const fs::path& path, DWORD access, DWORD flags) {
  return CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags,
                     nullptr);
}

// The path of what a handle holds, as Windows resolved it ("\\?\C:\..."), without the prefix.
fs::path final_path(HANDLE handle) {
  std::wstring text(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()), FILE_NAME_NORMALIZED);
  // On success the length leaves out the final NUL, so it is below the buffer's size. A buffer too
  // small gives the size needed instead, and a second call with that much room follows.
  if (length >= text.size()) {
    text.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, text.data(), static_cast<DWORD>(text.size()), FILE_NAME_NORMALIZED);
  }
  if (length == 0) throw_win_error("Unable to read the final path of a file");
  text.resize(length);
  // A share comes as "\\?\UNC\server\share": the eight characters of the prefix go and two
  // backslashes come back, giving "\\server\share".
  if (text.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + text.substr(8));
  if (text.starts_with(L"\\\\?\\")) return fs::path(text.substr(4));
  return fs::path(text);
}

// Whether path is folder or lies below it, comparing whole names without case.
bool lies_below(const fs::path& path, const fs::path& folder) {
  auto part = path.begin();
  for (const auto& folder_part : folder) {
    // A trailing separator gives an empty last part, which has no counterpart in path.
    if (folder_part.empty()) continue;
    if (part == path.end()) return false;
    const std::wstring& a = part->native();
    const std::wstring& b = folder_part.native();
    if (a.size() != b.size() || CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                     static_cast<int>(b.size()), TRUE) != CSTR_EQUAL)
      return false;
    ++part;
  }
  return true;
}

BY_HANDLE_FILE_INFORMATION information(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) throw_win_error("Unable to read the status of a file");
  return info;
}

Kind kind_of_attributes(DWORD attributes) {
  // Tested before the folder bit: a junction, or a link to a folder, carries both and must count
  // as a link.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return Kind::other;
  return Kind::file;
}

// Windows gives the size and the file index as two 32-bit halves: high 1 and low 5 make
// 4294967301. The attributes are passed on whole, so that set_permissions can later give them to
// another file.
Status status_from(const BY_HANDLE_FILE_INFORMATION& info) {
  return Status{kind_of_attributes(info.dwFileAttributes),
                (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow, info.dwFileAttributes,
                info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Empty parts are dropped, so "a//b/" gives a and b with trailing_separator set. The flag is kept
// apart because a name followed by a separator has to be a folder, which the names alone no longer
// show.
std::deque<fs::path> split(const fs::path& relative, bool& trailing_separator) {
  std::deque<fs::path> names;
  const std::wstring& text = relative.native();
  trailing_separator = !text.empty() && (text.back() == L'/' || text.back() == L'\\');
  std::size_t start = 0;
  while (start <= text.size()) {
    // With no separator left the search gives npos; cut to the size, it makes this the last part
    // and ends the loop.
    const std::size_t end = std::min(text.find_first_of(L"/\\", start), text.size());
    if (end > start) names.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Walks a relative path one name at a time. pending_ holds the names still to come and folders_
// the folders entered, the current one last; step takes one name and follow handles it when it is
// a link. The walk ends at a file, at an error, or when the names run out. links_ is not reset by
// run, so each walk takes a new object.
class Walk {
 public:
  Walk(fs::path root, Target target, bool make_folders)
      : root_(std::move(root)), target_(target), make_folders_(make_folders) {}

  Resolution run(const fs::path& relative) {
    pending_ = split(relative, trailing_separator_);
    folders_ = {root_};
    while (!pending_.empty()) {
      fs::path name = std::move(pending_.front());
      pending_.pop_front();
      // Taken before the step, so a "." still waiting counts: in "file.txt/." the file is not
      // last, and the walk fails as it would for "file.txt/x".
      const bool last = pending_.empty();
      if (name == L".") continue;
      if (name == L"..") {
        // Only the root is left, so ".." would climb out of it. Elsewhere ".." goes back to the
        // folder the walk came from: after a link in root\a that led to root\x\y, it returns to
        // root\a, not to root\x.
        if (folders_.size() == 1) return with_error(Outcome::leads_out, win_error(ERROR_NOT_SAME_DEVICE));
        folders_.pop_back();
        continue;
      }
      if (auto end = step(name, last)) return std::move(*end);
    }
    // Reached when no name ended at a file: an empty path, "." or "a/..", or a folder as the last
    // name. That folder is opened whatever the target; only the access asked for differs.
    const DWORD access = target_ == Target::folder ? FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES : GENERIC_READ;
    const HANDLE handle = open_path(folders_.back(), access, 0);
    if (handle == INVALID_HANDLE_VALUE) return with_error(Outcome::failed, win_error());
    return opened(handle);
  }

 private:
  // An empty result means the walk goes on, with folders_ or pending_ changed; a Resolution ends
  // it.
  std::optional<Resolution> step(const fs::path& name, bool last) {
    const fs::path path = folders_.back() / name;
    Handle item(open_path(path, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT));
    if (!item.valid()) {
      const DWORD code = GetLastError();
      if (!is_missing(code)) return with_error(Outcome::failed, win_error(code));
      if (!make_folders_ || target_ != Target::folder) return with_error(Outcome::missing, win_error(code));
      // ERROR_ALREADY_EXISTS is no failure: something else may have made the name since it was
      // found missing.
      if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return with_error(Outcome::failed, win_error());
      // The name is looked at again rather than entered at once, so whatever now stands there, a
      // link included, is judged like any other.
      pending_.push_front(name);
      return std::nullopt;
    }
    const DWORD attributes = information(item.get()).dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return follow(path);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      folders_.push_back(final_path(item.get()));
      return std::nullopt;
    }
    // A file can only end the walk: "file.txt/x", "file.txt/" and a search for a folder all fail
    // here.
    if (!last || trailing_separator_ || target_ == Target::folder)
      return with_error(Outcome::failed, win_error(ERROR_DIRECTORY));
    // The first handle may only read attributes, so the file is opened again for its content,
    // still without following a link.
    const HANDLE file = open_path(path, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) return with_error(Outcome::failed, win_error());
    return opened(file);
  }

  // A link or junction: where it leads, judged by the final path of what it opens.
  std::optional<Resolution> follow(const fs::path& path) {
    // Counted over the whole walk: 63 links pass, the next one fails.
    if (++links_ > MAX_LINKS) return with_error(Outcome::failed, win_error(ERROR_CANT_RESOLVE_FILENAME));
    // Windows follows a chain of links here in one go, so only the final place is judged. A link
    // that leads nowhere is missing even with make_folders_: no folder is made through it.
    Handle target(open_path(path, FILE_READ_ATTRIBUTES, 0));
    if (!target.valid()) {
      const DWORD code = GetLastError();
      return with_error(is_missing(code) ? Outcome::missing : Outcome::failed, win_error(code));
    }
    const fs::path where = final_path(target.get());
    if (!lies_below(where, root_)) {
      Resolution out = with_error(Outcome::leads_out, win_error(ERROR_NOT_SAME_DEVICE));
      // The caller learns where the whole path would have led: a link to D:\assets with x and
      // y.txt still pending gives D:\assets\x\y.txt.
      fs::path rest = where;
      for (const auto& name : pending_) rest /= name;
      out.absolute_link = rest;
      return out;
    }
    // Inside: the walk goes on from the folder it leads to, or ends at the file.
    if (information(target.get()).dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      folders_.push_back(where);
      return std::nullopt;
    }
    if (!pending_.empty() || trailing_separator_ || target_ == Target::folder)
      return with_error(Outcome::failed, win_error(ERROR_DIRECTORY));
    // Opened by the path that was judged, not through the link again, so pointing the link
    // elsewhere in the meantime does not change which path is opened.
    const HANDLE file = open_path(where, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) return with_error(Outcome::failed, win_error());
    return opened(file);
  }

  const fs::path root_;
  const Target target_;
  const bool make_folders_;
  std::deque<fs::path> pending_;
  bool trailing_separator_ = false;
  // The root is never popped, so back() always has a folder to give.
  std::vector<fs::path> folders_;  // final paths, the root first
  int links_ = 0;
};

}  // namespace

bool Handle::close() {
  if (!valid()) return true;
  // release() comes first so that the destructor does not close the handle a second time, even
  // when CloseHandle fails. Tree::replace_file checks the result before it renames the new file
  // into place.
  return CloseHandle(release()) != 0;
}

// Counted in UTF-16 units. The callers compare with >=, so a path of exactly this length is
// refused.
std::size_t max_path_length() {
  return 32767;
}

Handle open_folder(const fs::path& path) {
  Handle folder(open_path(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, 0));
  if (!folder.valid()) throw_win_error("Unable to open the folder " + path_utf8::to_utf8(path));
  // The open above succeeds for a file as well, so the kind has to be checked.
  if (!(information(folder.get()).dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    throw_win_error(path_utf8::to_utf8(path) + " is not a folder", ERROR_DIRECTORY);
  return folder;
}

Resolution open_by_walk(const Handle& folder, const fs::path& relative, Target target, bool make_folders) {
  if (relative.native().size() >= max_path_length())
    return with_error(Outcome::failed, win_error(ERROR_FILENAME_EXCED_RANGE));
  // Both "C:x" and "\x" would leave the folder; the path is handed back in absolute_link for the
  // caller to judge.
  if (relative.has_root_name() || relative.has_root_directory()) {
    Resolution out = with_error(Outcome::leads_out, win_error(ERROR_NOT_SAME_DEVICE));
    out.absolute_link = relative;
    return out;
  }
  // The root's path is asked of the handle at each call, so the walk starts from where the folder
  // is now, even after a move.
  return Walk(final_path(folder.get()), target, make_folders).run(relative);
}

Resolution open(const Handle& folder, const fs::path& relative, Target target, bool make_folders) {
  return open_by_walk(folder, relative, target, make_folders);
}

// Bound to no folder: Windows follows the links in path, wherever they lead.
Resolution open_anywhere(const fs::path& path, Target target) {
  const DWORD access = target == Target::folder ? FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES : GENERIC_READ;
  const HANDLE handle = open_path(path, access, 0);
  if (handle != INVALID_HANDLE_VALUE) return opened(handle);
  const DWORD code = GetLastError();
  return with_error(is_missing(code) ? Outcome::missing : Outcome::failed, win_error(code));
}

// Tries each leading stretch of path, shortest first, against the folders; a later match replaces
// an earlier one, so the deepest wins. For C:\w\a\f.txt with the folders C:\w and C:\w\a, the
// first match is index 0 with "a\f.txt", and the answer is index 1 with "f.txt".
std::optional<Anchor> anchor(const fs::path& path, const std::vector<Handle>& folders) {
  if (path.native().size() >= max_path_length()) return std::nullopt;
  std::vector<fs::path> finals;
  // An invalid handle leaves an empty path, so that the positions still match those in folders.
  for (const auto& folder : folders) finals.push_back(folder.valid() ? final_path(folder.get()) : fs::path());
  bool trailing_separator = false;
  const std::deque<fs::path> names = split(path.relative_path(), trailing_separator);
  std::optional<Anchor> found;
  fs::path reached = path.has_root_path() ? path.root_path() : fs::current_path();
  for (std::size_t consumed = 0; consumed <= names.size(); ++consumed) {
    if (consumed > 0) reached /= names[consumed - 1];
    Handle current(open_path(reached, FILE_READ_ATTRIBUTES, 0));
    // What does not exist yet ends the search but keeps the match found above it, so a path still
    // to be made can have an anchor.
    if (!current.valid()) break;
    reached = final_path(current.get());
    for (std::size_t i = 0; i < finals.size(); ++i) {
      if (finals[i].empty() || !lies_below(reached, finals[i]) || !lies_below(finals[i], reached)) continue;
      fs::path rest;
      for (std::size_t k = consumed; k < names.size(); ++k) rest /= names[k];
      // Keeps the demand for a folder. With no names left the separator is left out, as a lone "\"
      // would be a rooted path, which open_by_walk turns away.
      if (trailing_separator && consumed < names.size()) rest += L"\\";
      found = Anchor{i, rest};
    }
  }
  return found;
}

fs::path location(const Handle& handle) {
  return final_path(handle.get());
}

Status status(const Handle& handle) {
  return status_from(information(handle.get()));
}

// A link is described itself, not what it leads to. Only a missing name gives an empty Status;
// other errors throw.
Status status_of(const Handle& folder, const fs::path& name) {
  Handle item(open_path(final_path(folder.get()) / name, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT));
  if (!item.valid()) {
    const DWORD code = GetLastError();
    if (is_missing(code)) return Status{};
    throw_win_error("Unable to read the status of " + path_utf8::to_utf8(name), code);
  }
  return status(item);
}

std::vector<Entry> list(const Handle& folder) {
  const fs::path pattern = final_path(folder.get()) / L"*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) throw_win_error("Unable to list the folder");
  std::vector<Entry> entries;
  do {
    const std::wstring_view name = found.cFileName;
    // continue goes to the loop's condition, so the next entry is still fetched.
    if (name == L"." || name == L"..") continue;
    entries.push_back({fs::path(name), kind_of_attributes(found.dwFileAttributes)});
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which may change it. The loop stops at the end and on an error alike;
  // only ERROR_NO_MORE_FILES means the list is whole.
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) throw_win_error("Unable to list the folder", code);
  return entries;
}

Handle open_for_writing(const Handle& folder, const fs::path& name, bool append) {
  const fs::path path = final_path(folder.get()) / name;
  // OPEN_ALWAYS makes a missing file but leaves an existing one's content alone, so nothing is
  // lost before the checks below have passed; truncate comes after them.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) throw_win_error("Unable to open " + path_utf8::to_utf8(name));
  const Status opened_status = status(file);
  // Thrown as a std::errc code because Tree::open_to_write looks for exactly this one to name the
  // link in its message.
  if (opened_status.kind == Kind::link)
    throw std::system_error(std::make_error_code(std::errc::too_many_symbolic_link_levels),
                            path_utf8::to_utf8(name) + " is a link");
  if (opened_status.kind != Kind::file)
    throw std::system_error(std::make_error_code(std::errc::is_a_directory),
                            path_utf8::to_utf8(name) + " is not a regular file");
  if (!append) {
    truncate(file);
  } else {
    // The position is set to the end once, and writes go on from there. Tree::rename also opens
    // with append, to set attributes without emptying the file.
    LARGE_INTEGER none{};
    if (!SetFilePointerEx(file.get(), none, nullptr, FILE_END))
      throw_win_error("Unable to open " + path_utf8::to_utf8(name));
  }
  return file;
}

// A folder already there is accepted. A file or link of that name also gets past
// CreateDirectoryW's error, but open_subfolder then refuses it.
Handle make_folder(const Handle& folder, const fs::path& name) {
  const fs::path path = final_path(folder.get()) / name;
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw_win_error("Unable to make the folder " + path_utf8::to_utf8(name));
  if (auto made = open_subfolder(folder, name)) return std::move(*made);
  throw_win_error(path_utf8::to_utf8(name) + " is not a folder", ERROR_DIRECTORY);
}

// Empty for a link or a file as well as for a name that cannot be opened; the reason is not told
// apart.
std::optional<Handle> open_subfolder(const Handle& folder, const fs::path& name) {
  Handle sub(open_path(final_path(folder.get()) / name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_FLAG_OPEN_REPARSE_POINT));
  if (!sub.valid() || status(sub).kind != Kind::folder) return std::nullopt;
  return sub;
}

LinklessFolder open_linkless_folder(const Handle&, const fs::path&) {
  return {};  // each folder is opened on its own, and its reparse point judged
}

// Given a link to a file, DeleteFileW removes the link and leaves its target.
void remove_file(const Handle& folder, const fs::path& name) {
  const fs::path path = final_path(folder.get()) / name;
  if (!DeleteFileW(path.c_str())) throw_win_error("Unable to delete " + path_utf8::to_utf8(name));
}

// RemoveDirectoryW itself refuses a folder with something in it, so no check comes first; every
// failure of that call gives false.
bool remove_empty_folder(const Handle& folder, const fs::path& name) {
  return RemoveDirectoryW((final_path(folder.get()) / name).c_str()) != 0;
}

void rename(const Handle& from_folder, const fs::path& from, const Handle& to_folder, const fs::path& to) {
  const fs::path source = final_path(from_folder.get()) / from;
  const fs::path target = final_path(to_folder.get()) / to;
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning into a copy
  // and a delete.
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
    throw_win_error("Unable to rename " + path_utf8::to_utf8(from) + " to " + path_utf8::to_utf8(to));
}

// The times and the attributes are set by one call, so the present values are read first and only
// the attributes changed. The folder and reparse bits say what an item is and are not carried
// over.
void set_permissions(const Handle& file, std::uint32_t permissions) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &info, sizeof info))
    throw_win_error("Unable to read the attributes of a file");
  info.FileAttributes = permissions & ~static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  // Windows takes 0 as "leave the attributes alone", so a file without any has to be given
  // FILE_ATTRIBUTE_NORMAL.
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(file.get(), FileBasicInfo, &info, sizeof info))
    throw_win_error("Unable to set the attributes of a file");
}

std::size_t read_some(const Handle& file, char* data, std::size_t size) {
  DWORD got = 0;
  // ReadFile counts in 32 bits: without the limit a size of 4 GiB would become 0 and look like the
  // end of the file. A result of 0 is what ends the loop in Tree::read_file.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(file.get(), data, wanted, &got, nullptr)) throw_win_error("Unable to read");
  return got;
}

void write_all(const Handle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), chunk, &put, nullptr)) throw_win_error("Unable to write");
    // Moves on by what was really written, so a short write is continued. At 1 GiB a call at most,
    // 2.5 GiB take at least three.
    bytes.remove_prefix(put);
  }
}

// SetEndOfFile cuts at the current position, hence the move to the start first; the next write
// then begins at 0.
void truncate(const Handle& file) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
    throw_win_error("Unable to truncate");
}

}  // namespace qor::beneath
#endif
