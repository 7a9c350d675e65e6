#pragma once
// The folders the server may reach through the agent: the session's suite root folder, plus the
// extra roots a tester lists in the setting "allowed_roots" (INI key, QOR_ALLOWED_ROOTS,
// --allowed-roots), or every folder when that list holds "*". File actions and server-started
// downloads ask here before they touch a path.
//
// A path is judged where it really leads: made absolute, its links and ".." resolved as far as
// it exists, the rest normalised. Roots are resolved the same way each time they are asked, so a
// root made or moved during the session counts as it is then.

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

  // Where path really leads (links followed, also in its last component) when that lies in a
  // root; nullopt otherwise. For reading and listing.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;
  // Where path's folder really leads, joined with path's own last name, when that lies in a
  // root; nullopt otherwise. For writing and deleting, which never follow a link in the last
  // component. A root itself named by its own last name is refused: changing it would change
  // the folder above it. A path ending in "." or ".." is resolved whole.
  std::optional<std::filesystem::path> resolve_for_change(const std::filesystem::path& path) const;

  // Logs the warning that names a refused path and how to widen the roots.
  void log_refusal(std::string_view action, std::string_view path) const;
  // Logs at the start of a session what the roots leave open when that is unusual: everything
  // ("*"), or nothing (no suite root folder and no extra roots).
  void log_at_start() const;

 private:
  bool contains(const std::filesystem::path& resolved) const;
  // Whether target, given as resolve_for_change builds it, is one of the roots.
  bool is_root(const std::filesystem::path& target) const;

  std::vector<std::filesystem::path> roots_;  // the suite root first, when there is one
  bool has_suite_root_ = false;
  bool everything_ = false;
};

}  // namespace qor::agent
