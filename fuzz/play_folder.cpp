/*
 * Builds a Landlock rule set that denies every right it handles except below the folders a
 * FileAccess lists, then binds the calling thread to it for good. The order matters: arguments are
 * made absolute while the old working folder still counts, the play folder is laid out and
 * entered, and confinement comes last. A failed step of the confinement ends the process through
 * refuse, so a return from confine_file_access means the rules are in force.
 */
#include "play_folder.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace qor::fuzz {
namespace {

constexpr __u64 FILE_RIGHTS = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE;
constexpr __u64 READ_RIGHTS = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE;

[[noreturn]] void refuse(const char* why) {
  std::fprintf(stderr, "fuzz target: cannot confine file access (%s); not running unconfined\n", why);
  // _Exit skips exit handlers and static destructors.
  std::_Exit(3);
}

// A handled right is denied wherever no rule grants it. The kernel rejects a rule set with rights
// it does not know, so newer ones depend on its ABI: 2 adds REFER but not TRUNCATE, 3 adds both.
__u64 handled_rights(long abi) {
  __u64 rights = FILE_RIGHTS | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                 LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                 LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                 LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
  return rights;
}

// The rights must be a subset of the handled ones, or the kernel refuses the rule.
void allow(int ruleset, const std::filesystem::path& folder, __u64 rights) {
  const int fd = ::open(folder.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return;  // a folder that is not there needs no access
  // A single file (an input given to replay) takes only the rights a file can have.
  struct stat status {};
  // Folder rights on a plain file would make the kernel refuse the rule and so end the process.
  if (::fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode)) rights &= FILE_RIGHTS;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = rights;
  rule.parent_fd = fd;
  const long added = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  ::close(fd);
  if (added != 0) refuse("a rule was refused");
}

}  // namespace

void confine_file_access(const FileAccess& access) {
  // With the version flag, a null attribute and size 0 the call returns the ABI number, not a
  // descriptor; it is negative without Landlock.
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) refuse("the kernel has no Landlock");
  landlock_ruleset_attr attributes{};
  attributes.handled_access_fs = handled_rights(abi);
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
  if (ruleset < 0) refuse("no rule set");
  const int rules = static_cast<int>(ruleset);
  // Rights of overlapping rules add up, so a folder that is also below a full one stays writable.
  for (const auto& folder : access.full) allow(rules, folder, attributes.handled_access_fs);
  for (const auto& folder : access.listable) allow(rules, folder, READ_RIGHTS | LANDLOCK_ACCESS_FS_READ_DIR);
  for (const auto& folder : access.readable) allow(rules, folder, READ_RIGHTS);
  // Without this flag the kernel denies restrict_self to an unprivileged process.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) refuse("no_new_privs");
  if (::syscall(SYS_landlock_restrict_self, rules, 0) != 0) refuse("restrict_self");
  ::close(rules);
}

FileAccess absolute_arguments(int* argc, char*** argv) {
  namespace fs = std::filesystem;
  // The rewritten arguments live as long as the process, as the originals do.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.assign(*argv, *argv + *argc);
  FileAccess access;
  bool first_corpus = true;
  for (std::size_t i = 1; i < texts.size(); ++i) {
    std::string& argument = texts[i];
    // Run in /w, "-artifact_prefix=out/crash-" becomes "/w/out/crash-" and opens /w/out; a bare
    // "out" opens /w.
    for (const std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      if (!argument.starts_with(flag)) continue;
      const fs::path prefix = fs::absolute(argument.substr(flag.size()));
      access.full.push_back(prefix.parent_path());
      const bool folder = argument.ends_with('/');
      argument = std::string(flag) + prefix.string() + (folder && !prefix.string().ends_with('/') ? "/" : "");
    }
    std::error_code ec;
    if (argument.starts_with('-') || !fs::exists(argument, ec)) continue;
    argument = fs::absolute(argument).string();
    // Only the first folder is writable; a file named before it does not use up that place.
    if (fs::is_directory(argument, ec) && first_corpus) {
      access.full.push_back(argument);
      first_corpus = false;
    } else {
      access.listable.push_back(argument);
    }
  }
  // Pointers are taken only now, because assigning to a text can move its buffer. The closing null
  // keeps argv's usual form.
  pointers.clear();
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  *argv = pointers.data();
  return access;
}

void write_play_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The play folder must exist by now: allow skips a missing one, which would leave it closed.
void confine_to_play_folder(FileAccess access, const std::filesystem::path& play) {
  access.full.push_back(play);
  access.readable = {"/usr", "/lib", "/lib64", "/etc", std::filesystem::read_symlink("/proc/self/exe").parent_path()};
  // The leak checker lists our threads at exit.
  access.listable.push_back("/proc/" + std::to_string(::getpid()));
  confine_file_access(access);
}

std::filesystem::path enter_empty_play_folder(int* argc, char*** argv, std::string_view name) {
  auto access = absolute_arguments(argc, argv);
  const std::filesystem::path play = std::filesystem::absolute(name);
  std::error_code ignored;
  // A rule holds for the folder itself, not its name, so the folder has to be recreated before
  // confinement.
  std::filesystem::remove_all(play, ignored);
  std::filesystem::create_directories(play);
  std::filesystem::current_path(play);
  confine_to_play_folder(std::move(access), play);
  return play;
}

}  // namespace qor::fuzz
