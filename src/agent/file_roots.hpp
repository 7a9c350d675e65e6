#pragma once
// The folders the server may reach through the agent: the session's suite root folder, plus the
// extra roots a tester lists in the setting "allowed_roots" (INI key, QOR_ALLOWED_ROOTS,
// --allowed-roots), or every folder when that list holds "*". File actions and server-started
// downloads open what they touch here.
//
// A path is judged by opening it: the part that leads to a root is resolved as the system
// resolves it, and the rest is opened beneath that root with the kernel's confinement, links
// followed only while they stay in it ("..", too, is a step on disk, never text to tidy). A link
// naming an absolute path is judged again as a path of its own, so one into another root is
// followed. The caller then works through what was opened. Roots are opened each time they are
// asked for, so a root made or moved during the session counts as it is then.

#include "base/beneath.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::agent {

class FileRoots {
 public:
  // The INI key, the environment variable and the command-line option of the extra roots.
  static constexpr std::string_view SETTING = "allowed_roots";
  static constexpr std::string_view VARIABLE = "QOR_ALLOWED_ROOTS";
  static constexpr std::string_view OPTION = "--allowed-roots";
  // Between the roots of the setting, as in PATH: ";" on Windows, ":" elsewhere.
#ifdef _WIN32
  static constexpr char LIST_SEPARATOR = ';';
#else
  static constexpr char LIST_SEPARATOR = ':';
#endif

  // suite_root: the folder the session announces (none when empty); allowed_roots: the
  // setting's text, blank entries skipped.
  explicit FileRoots(std::string_view suite_root, std::string_view allowed_roots = {});

  // "*" was listed: every path is allowed, as it was before the roots existed.
  bool allows_everything() const {
    return everything_;
  }
  const std::vector<std::filesystem::path>& roots() const {
    return roots_;
  }

  // What path names, opened as target when it lies in the roots (made, with make_folders, as
  // far as it is missing). Outcome leads_out: it lies outside them.
  beneath::Resolution open(const std::filesystem::path& path, beneath::Target target, bool make_folders = false) const;

  // For writing and deleting, which never follow a link in the last component: the folder that
  // holds path's last name, opened as open() opens a folder, and that name. A path ending in a
  // separator, "." or ".." has no name of its own: the folder is the one it names, the name empty.
  struct Parent {
    beneath::Resolution folder;
    std::filesystem::path name;
  };
  Parent open_parent(const std::filesystem::path& path, bool make_folders = false) const;

  // Logs the warning that names a refused path and how to widen the roots.
  void log_refusal(std::string_view action, std::string_view path) const;
  // Logs at the start of a session what the roots leave open when that is unusual: everything
  // ("*"), or nothing (no suite root folder and no extra roots).
  void log_at_start() const;

 private:
  // The roots as they are now (made first, with make_missing, where they are not there): one
  // that cannot be opened holds no handle, and nothing lies in it.
  std::vector<beneath::Handle> open_roots(bool make_missing) const;

  std::vector<std::filesystem::path> roots_;  // the suite root first, when there is one
  bool has_suite_root_ = false;
  bool everything_ = false;
};

}  // namespace qor::agent
