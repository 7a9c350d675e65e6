#pragma once
// Opening paths beneath an open folder without ever leaving it, and working on what was opened.
//
// A path is resolved the way the kernel resolves it, but confined: on Linux by the kernel itself
// (openat2 with RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS from the folder's descriptor); where
// that is missing, by a walk that opens one component at a time without following links and
// resolves each link itself, refusing one that leads out. On Windows each component is opened
// and a link or reparse point is judged by the final path of what it opens. ".." is a step to
// the folder above what was really opened, never text to tidy, and never climbs above the
// folder. What was opened is then read, written, listed or deleted through its handle (or
// through the handle of its folder and its own name), never by its path again, so nothing can
// be swapped in between.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qor::beneath {

// An open file or folder: a descriptor on POSIX systems, a handle on Windows. Moves only.
class Handle {
 public:
#ifdef _WIN32
  using Native = void*;
  static inline const Native NONE = reinterpret_cast<Native>(static_cast<std::intptr_t>(-1));
#else
  using Native = int;
  static constexpr Native NONE = -1;
#endif

  Handle() = default;
  explicit Handle(Native native) : native_(native) {
  }
  ~Handle() {
    reset();
  }
  Handle(Handle&& other) noexcept : native_(other.release()) {
  }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      native_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  Native get() const {
    return native_;
  }
  bool valid() const {
    return native_ != NONE;
  }
  Native release() {
    const Native native = native_;
    native_ = NONE;
    return native;
  }
  // Closes now; false when closing reports an error (a write that did not reach the disk).
  bool close();
  void reset() {
    close();
  }

 private:
  Native native_ = NONE;
};

enum class Outcome {
  opened,     // the handle holds what the path names
  missing,    // a part of the path is not there
  leads_out,  // the path, or a link on its way, leads out of the folder
  failed,     // anything else (no access, not a folder, too many links, too long): see error
};

struct Resolution {
  Outcome outcome = Outcome::failed;
  Handle handle;
  std::error_code error;  // for missing and failed: the system's reason
  // For leads_out through a link that names an absolute path: that path followed by the rest of
  // the walk, for a caller who may judge it against other folders.
  std::optional<std::filesystem::path> absolute_link;

  bool opened() const { return outcome == Outcome::opened; }
};

// What the last component must be opened as.
enum class Target {
  folder,  // a folder, to list, to hold changes, or to walk on from
  file,    // anything but a folder, opened to read without blocking (a pipe or device opens at once)
};

// The folder at path (links in it followed: the folder is named by the tester). Throws
// std::system_error when it cannot be opened as a folder.
Handle open_folder(const std::filesystem::path& path);

// The longest path the system resolves; a longer one cannot be judged and is refused.
std::size_t max_path_length();

// Opens relative beneath folder. An empty relative path, or "." names the folder itself; a
// trailing separator asks for a folder. With make_folders (Target::folder only) missing folders
// are made on the way, as the path's own ".." steps have them.
Resolution open(const Handle& folder, const std::filesystem::path& relative, Target target, bool make_folders = false);

// The same without the kernel's confinement even where it is there: the walk one component at
// a time. For comparing the two; callers use open().
Resolution open_by_walk(const Handle& folder, const std::filesystem::path& relative, Target target,
                        bool make_folders = false);

// What path names, opened as the system resolves it, with no confinement at all: for a reach
// the tester widened to every file.
Resolution open_anywhere(const std::filesystem::path& path, Target target);

// Where a path enters one of the folders: the index of the folder whose identity the longest
// leading part of path has, when the system opens that part (links and ".." resolved as it
// resolves them), and the rest of path after that part. Folders not valid are passed over.
struct Anchor {
  std::size_t folder = 0;
  std::filesystem::path rest;
};
std::optional<Anchor> anchor(const std::filesystem::path& path, const std::vector<Handle>& folders);

// Where what the handle holds is now, as an absolute path without links or "..". Throws
// std::system_error when the system cannot tell.
std::filesystem::path location(const Handle& handle);

// What a name in a folder is, its last link not followed.
enum class Kind { missing, file, folder, link, other };

struct Status {
  Kind kind = Kind::missing;
  std::uintmax_t size = 0;
  std::uint32_t permissions = 0;  // the POSIX mode bits; on Windows the file attributes
  std::uint64_t device = 0, inode = 0;
};

// The status of what a handle holds.
Status status(const Handle& handle);
// The status of one name in a folder (no separators), a link not followed; kind missing when
// the name is not there. Throws std::system_error for other failures.
Status status_of(const Handle& folder, const std::filesystem::path& name);

struct Entry {
  std::filesystem::path name;
  Kind kind;  // a link not followed
};
// The names in the folder ("." and ".." left out), in the order the file system gives. Throws
// std::system_error when the folder cannot be listed.
std::vector<Entry> list(const Handle& folder);

// Opens the regular file name in folder for writing, making it (as the process's mask allows)
// when it is not there: cut to no bytes, or with append kept and written at its end. Throws
// std::system_error: too_many_symbolic_link_levels when the name is a link, is_a_directory or
// invalid_argument when it is no regular file.
Handle open_for_writing(const Handle& folder, const std::filesystem::path& name, bool append = false);
// Makes a folder name in folder when it is not there and opens it; never through a link.
Handle make_folder(const Handle& folder, const std::filesystem::path& name);
// Opens the folder name in folder, never through a link; nullopt when it is not there or is
// not a folder.
std::optional<Handle> open_subfolder(const Handle& folder, const std::filesystem::path& name);
// Opens the folder at a plain relative path beneath folder in one step where the kernel can
// refuse every link on the way (Linux's openat2). Without a folder the caller walks the path one
// folder at a time, which says why; `missing` tells already that a part is not there and none
// before it is a link.
struct LinklessFolder {
  std::optional<Handle> folder;
  bool missing = false;
};
LinklessFolder open_linkless_folder(const Handle& folder, const std::filesystem::path& relative);

// Deletes the name in folder: a file or a link (never what the link leads to). Throws
// std::system_error; ENOENT when it is not there.
void remove_file(const Handle& folder, const std::filesystem::path& name);
// Deletes the empty folder name in folder; false when it is not empty or not there.
bool remove_empty_folder(const Handle& folder, const std::filesystem::path& name);
// Gives from's name in from_folder the name to in to_folder, replacing a file there. Throws
// std::system_error.
void rename(const Handle& from_folder, const std::filesystem::path& from, const Handle& to_folder,
            const std::filesystem::path& to);
// Sets what status().permissions reports (the mode bits; on Windows the attributes).
void set_permissions(const Handle& file, std::uint32_t permissions);

// Reads up to size bytes; 0 at the end. Throws std::system_error.
std::size_t read_some(const Handle& file, char* data, std::size_t size);
// Writes all bytes. Throws std::system_error.
void write_all(const Handle& file, std::string_view bytes);
// Cuts the file to no bytes.
void truncate(const Handle& file);

}  // namespace qor::beneath
