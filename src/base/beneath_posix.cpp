#ifndef _WIN32
// Linux and macOS: openat2 where the kernel has it, else (and always to learn where an
// absolute link leads) a walk with openat, fstatat and readlinkat one component at a time.
#include "base/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace qor::beneath {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

[[noreturn]] void throw_last_error(std::string_view what) {
  throw std::system_error(last_error(), std::string(what));
}

// Intermediate folders are only walked through: on Linux they need no right to be listed.
#ifdef O_PATH
constexpr int WALK_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int WALK_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int FILE_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// As the kernel allows (MAXSYMLINKS on Linux).
constexpr int MAX_LINKS = 40;

int flags_for(Target target) {
  return target == Target::folder ? FOLDER_FLAGS : FILE_FLAGS;
}

Resolution opened(int fd) {
  Resolution result;
  result.outcome = Outcome::opened;
  result.handle = Handle(fd);
  return result;
}

Resolution with_error(Outcome outcome, int error) {
  Resolution result;
  result.outcome = outcome;
  result.error = std::error_code(error, std::generic_category());
  return result;
}

Kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return Kind::file;
  if (S_ISDIR(mode)) return Kind::folder;
  if (S_ISLNK(mode)) return Kind::link;
  return Kind::other;
}

Status status_from(const struct stat& info) {
  return Status{kind_of_mode(info.st_mode), static_cast<std::uintmax_t>(info.st_size),
                static_cast<std::uint32_t>(info.st_mode & 07777), static_cast<std::uint64_t>(info.st_dev),
                static_cast<std::uint64_t>(info.st_ino)};
}

// The parts of a path, empty ones left out; whether it ends with a separator.
struct Parts {
  std::deque<std::string> names;
  bool trailing_separator = false;
};

Parts split(std::string_view text) {
  Parts parts;
  parts.trailing_separator = !text.empty() && text.back() == '/';
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    if (end > start) parts.names.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::optional<std::string> read_link(int folder, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
  if (length < 0) return std::nullopt;
  if (static_cast<std::size_t>(length) >= target.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  target.resize(static_cast<std::size_t>(length));
  return target;
}

std::string joined(std::string head, const std::deque<std::string>& rest, bool trailing_separator) {
  for (const auto& name : rest) {
    if (!head.empty() && head.back() != '/') head += '/';
    head += name;
  }
  if (trailing_separator && !head.ends_with('/')) head += '/';
  return head;
}

#ifdef __linux__
// Cleared once the kernel says it has no openat2 (before Linux 5.6, or a filter forbids it).
std::atomic<bool> kernel_confines{true};

// The kernel's own confined open: an fd, or -1 with errno.
int open_confined(int folder, const char* relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename or mount elsewhere raced with the walk; the kernel asks to try again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const long fd = ::syscall(SYS_openat2, folder, relative, &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
  }
  return -1;
}
#endif

class Walk {
 public:
  Walk(int root, Target target, bool make_folders) : root_(root), target_(target), make_folders_(make_folders) {}

  Resolution run(std::string_view relative) {
    Parts parts = split(relative);
    pending_ = std::move(parts.names);
    trailing_separator_ = parts.trailing_separator;
    while (!pending_.empty()) {
      const std::string name = std::move(pending_.front());
      pending_.pop_front();
      const bool last = pending_.empty();
      if (name == ".") continue;
      if (name == "..") {
        if (folders_.empty()) return with_error(Outcome::leads_out, EXDEV);
        folders_.pop_back();
        continue;
      }
      if (auto end = step(name, last)) return std::move(*end);
    }
    // The path named a folder (or the root itself, or ended with "." or "..").
    if (target_ != Target::folder) {
      // A file was asked for: open the folder as a file would be, so the caller sees a folder.
      const int fd = ::openat(current(), ".", FILE_FLAGS);
      return fd < 0 ? with_error(Outcome::failed, errno) : opened(fd);
    }
    if (!folders_.empty() && WALK_FLAGS == FOLDER_FLAGS) return opened(folders_.back().release());
    const int fd = ::openat(current(), ".", FOLDER_FLAGS);
    return fd < 0 ? with_error(Outcome::failed, errno) : opened(fd);
  }

 private:
  int current() const { return folders_.empty() ? root_ : folders_.back().get(); }

  // One name: entered, or a link spliced into what is left; a resolution when the walk ends.
  std::optional<Resolution> step(const std::string& name, bool last) {
    struct stat info {};
    if (::fstatat(current(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return with_error(Outcome::failed, errno);
      if (!make_folders_ || target_ != Target::folder) return with_error(Outcome::missing, ENOENT);
      if (::mkdirat(current(), name.c_str(), 0777) != 0 && errno != EEXIST) return with_error(Outcome::failed, errno);
      pending_.push_front(name);  // made, or made by someone else meanwhile: look again
      return std::nullopt;
    }
    if (S_ISLNK(info.st_mode)) return follow(name);
    if (S_ISDIR(info.st_mode) && (!last || target_ == Target::folder || trailing_separator_)) {
      const int fd = ::openat(current(), name.c_str(), WALK_FLAGS | O_NOFOLLOW);
      // ELOOP: it became a link since it was looked at; look again.
      if (fd < 0 && errno == ELOOP) {
        pending_.push_front(name);
        return count_link() ? std::nullopt : std::optional(with_error(Outcome::failed, ELOOP));
      }
      if (fd < 0) return with_error(Outcome::failed, errno);
      folders_.emplace_back(fd);
      return std::nullopt;
    }
    if (!last || trailing_separator_ || target_ == Target::folder) return with_error(Outcome::failed, ENOTDIR);
    const int fd = ::openat(current(), name.c_str(), FILE_FLAGS | O_NOFOLLOW);
    if (fd < 0) return with_error(Outcome::failed, errno);
    return opened(fd);
  }

  bool count_link() { return ++links_ <= MAX_LINKS; }

  // Files and folders alike are reached through links, as the kernel reaches them.
  std::optional<Resolution> follow(const std::string& name) {
    if (!count_link()) return with_error(Outcome::failed, ELOOP);
    const auto target = read_link(current(), name);
    if (!target) return with_error(Outcome::failed, errno);
    if (target->empty()) return with_error(Outcome::missing, ENOENT);
    if (target->front() == '/') {
      Resolution out = with_error(Outcome::leads_out, EXDEV);
      out.absolute_link = fs::path(joined(*target, pending_, trailing_separator_));
      return out;
    }
    Parts parts = split(*target);
    // "link/" where the link names "folder/": the separator asks for a folder either way.
    if (pending_.empty() && parts.trailing_separator) trailing_separator_ = true;
    pending_.insert(pending_.begin(), parts.names.begin(), parts.names.end());
    // A link to "." or "" as its last part names the folder it is in.
    return std::nullopt;
  }

  const int root_;
  const Target target_;
  const bool make_folders_;
  std::deque<std::string> pending_;
  bool trailing_separator_ = false;
  std::vector<Handle> folders_;  // entered below the root, the deepest last
  int links_ = 0;
};

bool too_long(const fs::path& relative) {
  return relative.native().size() >= max_path_length();
}

}  // namespace

bool Handle::close() {
  if (!valid()) return true;
  return ::close(release()) == 0;
}

std::size_t max_path_length() {
  return PATH_MAX;
}

Handle open_folder(const fs::path& path) {
  const int fd = ::open(path.c_str(), FOLDER_FLAGS);
  if (fd < 0) throw_last_error("Unable to open the folder " + path.string());
  return Handle(fd);
}

Resolution open_by_walk(const Handle& folder, const fs::path& relative, Target target, bool make_folders) {
  if (too_long(relative)) return with_error(Outcome::failed, ENAMETOOLONG);
  if (relative.has_root_directory()) {
    Resolution out = with_error(Outcome::leads_out, EXDEV);
    out.absolute_link = relative;
    return out;
  }
  return Walk(folder.get(), target, make_folders).run(relative.native());
}

Resolution open(const Handle& folder, const fs::path& relative, Target target, bool make_folders) {
#ifdef __linux__
  if (kernel_confines.load(std::memory_order_relaxed) && !too_long(relative)) {
    const std::string& text = relative.native();
    const int fd = open_confined(folder.get(), text.empty() ? "." : text.c_str(), flags_for(target));
    if (fd >= 0) return opened(fd);
    switch (errno) {
      case ENOSYS:
      case EPERM:  // a system call filter that does not know it
        kernel_confines = false;
        break;
      case ENOENT:
        if (!make_folders) return with_error(Outcome::missing, ENOENT);
        break;  // the walk makes what is missing
      case EXDEV:
      case ELOOP: break;  // the walk tells an absolute link (which a caller may judge) from a way out
      default: return with_error(Outcome::failed, errno);
    }
  }
#endif
  return open_by_walk(folder, relative, target, make_folders);
}

Resolution open_anywhere(const fs::path& path, Target target) {
  const int fd = ::open(path.c_str(), flags_for(target));
  if (fd >= 0) return opened(fd);
  return with_error(errno == ENOENT ? Outcome::missing : Outcome::failed, errno);
}

std::optional<Anchor> anchor(const fs::path& path, const std::vector<Handle>& folders) {
  if (too_long(path)) return std::nullopt;
  std::vector<Status> identities;
  for (const auto& folder : folders) identities.push_back(folder.valid() ? status(folder) : Status{});
  Parts parts = split(path.native());
  std::optional<Anchor> found;
  Handle current(::open(path.has_root_directory() ? "/" : ".", WALK_FLAGS));
  const auto check = [&](std::size_t consumed) {
    struct stat info {};
    if (::fstat(current.get(), &info) != 0) return;
    for (std::size_t i = 0; i < identities.size(); ++i) {
      if (identities[i].kind == Kind::missing || identities[i].device != static_cast<std::uint64_t>(info.st_dev) ||
          identities[i].inode != static_cast<std::uint64_t>(info.st_ino))
        continue;
      const std::deque<std::string> rest(parts.names.begin() + static_cast<std::ptrdiff_t>(consumed),
                                         parts.names.end());
      found = Anchor{i, fs::path(joined("", rest, parts.trailing_separator && !rest.empty()))};
      return;
    }
  };
  if (current.valid()) check(0);
  for (std::size_t k = 0; current.valid() && k < parts.names.size(); ++k) {
    // Links and ".." as the system resolves them: this part of the path is not confined.
    Handle next(::openat(current.get(), parts.names[k].c_str(), WALK_FLAGS));
    if (!next.valid()) break;
    current = std::move(next);
    check(k + 1);
  }
  return found;
}

fs::path location(const Handle& handle) {
#ifdef __APPLE__
  char path[PATH_MAX];
  if (::fcntl(handle.get(), F_GETPATH, path) != 0) throw_last_error("Unable to tell where a file is");
  return fs::path(path);
#else
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(handle.get()), error);
  if (error) throw std::system_error(error, "Unable to tell where a file is");
  return path;
#endif
}

Status status(const Handle& handle) {
  struct stat info {};
  if (::fstat(handle.get(), &info) != 0) throw_last_error("Unable to read the status of a file");
  return status_from(info);
}

Status status_of(const Handle& folder, const fs::path& name) {
  struct stat info {};
  if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Status{};
    throw_last_error("Unable to read the status of " + name.string());
  }
  return status_from(info);
}

std::vector<Entry> list(const Handle& folder) {
  const int fd = ::openat(folder.get(), ".", FOLDER_FLAGS);
  if (fd < 0) throw_last_error("Unable to list the folder");
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    const auto error = last_error();
    ::close(fd);
    throw std::system_error(error, "Unable to list the folder");
  }
  std::vector<Entry> entries;
  errno = 0;
  while (const dirent* item = ::readdir(stream)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    Kind kind = Kind::other;
    switch (item->d_type) {
      case DT_REG: kind = Kind::file; break;
      case DT_DIR: kind = Kind::folder; break;
      case DT_LNK: kind = Kind::link; break;
      case DT_UNKNOWN: kind = status_of(folder, fs::path(name)).kind; break;
      default: break;
    }
    if (kind != Kind::missing) entries.push_back({fs::path(name), kind});
    errno = 0;
  }
  const auto error = last_error();
  ::closedir(stream);
  if (error.value() != 0) throw std::system_error(error, "Unable to list the folder");
  return entries;
}

Handle open_for_writing(const Handle& folder, const fs::path& name, bool append) {
  // O_NOFOLLOW: a link as the name is refused, never written through; O_NONBLOCK: a pipe opens
  // at once and is refused below.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0);
  Handle file(::openat(folder.get(), name.c_str(), flags, 0666));
  if (!file.valid()) throw_last_error("Unable to open " + name.string());
  const Status opened_status = status(file);
  if (opened_status.kind != Kind::file)
    throw std::system_error(std::make_error_code(opened_status.kind == Kind::folder ? std::errc::is_a_directory
                                                                                    : std::errc::invalid_argument),
                            name.string() + " is not a regular file");
  // Only a file that holds something is cut: truncating an empty one to nothing is not free,
  // as ext4 then writes the file out when it is closed (its guard for replaced files).
  if (!append && opened_status.size > 0) truncate(file);
  return file;
}

Handle make_folder(const Handle& folder, const fs::path& name) {
  if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
    throw_last_error("Unable to make the folder " + name.string());
  if (auto made = open_subfolder(folder, name)) return std::move(*made);
  throw std::system_error(std::make_error_code(std::errc::not_a_directory), name.string() + " is not a folder");
}

std::optional<Handle> open_subfolder(const Handle& folder, const fs::path& name) {
  Handle sub(::openat(folder.get(), name.c_str(), FOLDER_FLAGS | O_NOFOLLOW));
  if (!sub.valid()) return std::nullopt;
  return sub;
}

LinklessFolder open_linkless_folder([[maybe_unused]] const Handle& folder, [[maybe_unused]] const fs::path& relative) {
#ifdef __linux__
  if (!kernel_confines.load(std::memory_order_relaxed)) return {};
  open_how how{};
  how.flags = static_cast<std::uint64_t>(FOLDER_FLAGS);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folder.get(), relative.c_str(), &how, sizeof how);
  if (fd >= 0) return {Handle(static_cast<int>(fd))};
  // The kernel resolves the parts in order and stops at the first link (ELOOP): a part that is
  // not there was reached through folders only.
  if (errno == ENOENT) return {std::nullopt, true};
  if (errno == ENOSYS || errno == EPERM) kernel_confines = false;
#endif
  return {};
}

void remove_file(const Handle& folder, const fs::path& name) {
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) throw_last_error("Unable to delete " + name.string());
}

bool remove_empty_folder(const Handle& folder, const fs::path& name) {
  return ::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

void rename(const Handle& from_folder, const fs::path& from, const Handle& to_folder, const fs::path& to) {
  if (::renameat(from_folder.get(), from.c_str(), to_folder.get(), to.c_str()) != 0)
    throw_last_error("Unable to rename " + from.string() + " to " + to.string());
}

void set_permissions(const Handle& file, std::uint32_t permissions) {
  if (::fchmod(file.get(), static_cast<mode_t>(permissions & 07777)) != 0)
    throw_last_error("Unable to set the permissions of a file");
}

std::size_t read_some(const Handle& file, char* data, std::size_t size) {
  while (true) {
    const ssize_t got = ::read(file.get(), data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw_last_error("Unable to read");
  }
}

void write_all(const Handle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(file.get(), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw_last_error("Unable to write");
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void truncate(const Handle& file) {
  if (::ftruncate(file.get(), 0) != 0) throw_last_error("Unable to truncate");
}

}  // namespace qor::beneath
#endif
