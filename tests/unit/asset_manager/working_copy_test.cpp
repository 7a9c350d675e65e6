/*
 * Checks the shared working copy functions on real files and fixed tables: checksums, conversion
 * between disk paths and index paths, directory name rules, rewriting in place and the walk
 * through a folder tree. Expected digests come from a Python process, and a file's identity is
 * followed by its inode number. Permission failures are tried in a forked child that gives up root
 * first. Each test makes its own folder or uses constants, so none depends on another having run.
 */
#include "asset_manager/common/working_copy.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/exceptions.hpp"
#include "asset_manager/common/file_checksum.hpp"
#include "asset_manager/common/tree_scan.hpp"
#include "base/file_attributes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>

namespace qor::assets {
namespace {

namespace fs = std::filesystem;

std::string random_bytes(std::size_t size, unsigned seed) {
  // A different seed per file gives different content, and the same seed gives the same bytes on
  // every run.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// SHA-1 digests by Python's hashlib, an implementation nobody here wrote.
std::vector<std::string> python_sha1(const std::vector<fs::path>& files) {
  // The line break inside the script is needed because Python does not allow a for statement after
  // a semicolon. The shell passes it on unchanged within the single quotes, and the paths are
  // quoted the same way, so they must not contain a single quote.
  std::string command =
      "/usr/bin/python3 -c 'import hashlib,sys\nfor p in sys.argv[1:]: "
      "print(hashlib.sha1(open(p,\"rb\").read()).hexdigest())'";
  for (const auto& file : files) command += " '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::string> digests;
  // A digest line is 40 characters, a line feed and the closing zero, 42 bytes in all, so one
  // fgets reads one whole line. The length minus one leaves out the line feed.
  char line[128];
  while (pipe && fgets(line, sizeof line, pipe)) digests.emplace_back(line, strnlen(line, sizeof line) - 1);
  if (pipe) pclose(pipe);
  return digests;
}

TEST(Checksum, MatchesAnIndependentSha1AroundTheBlockSize) {
  test::TempDir dir;
  std::vector<fs::path> files;
  unsigned seed = 1;
  // The sizes sit just below, on and just above one block of 4096 bytes, then on two blocks.
  // 100000 is 24 full blocks and a rest of 1696, and 0 covers a file with nothing to read.
  for (const std::size_t size : {0UL, 1UL, 4095UL, 4096UL, 4097UL, 8192UL, 100000UL}) {
    files.push_back(dir.write("f" + std::to_string(size), random_bytes(size, seed++)));
  }
  const auto expected = python_sha1(files);
  // Stops the test if Python could not be started or gave up early, since expected[i] would then
  // read past the end.
  ASSERT_EQ(expected.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(calculate_checksum(files[i]), expected[i]) << files[i];
  EXPECT_EQ(calculate_checksum(files[0]), "da39a3ee5e6b4b0d3255bfef95601890afd80709");  // zero bytes
}

TEST(Checksum, ReadsInFixedBlocks) {
  const auto sizes_for = [](std::size_t length, std::size_t chunk) {
    // Records the size of each block handed to the callback, which shows how the stream was cut.
    std::istringstream in(std::string(length, 'x'));
    std::vector<std::size_t> sizes;
    read_chunks(
        in, [&](std::string_view block) { sizes.push_back(block.size()); }, chunk);
    return sizes;
  };
  EXPECT_EQ(sizes_for(4097, CHECKSUM_CHUNK_SIZE), (std::vector<std::size_t>{4096, 1}));
  // An exact multiple of the block size must not be followed by an empty block, and an empty
  // stream must not reach the callback at all.
  EXPECT_EQ(sizes_for(4096, CHECKSUM_CHUNK_SIZE), std::vector<std::size_t>{4096});
  EXPECT_EQ(sizes_for(0, CHECKSUM_CHUNK_SIZE), std::vector<std::size_t>{});
  EXPECT_EQ(sizes_for(10, 4), (std::vector<std::size_t>{4, 4, 2}));
}

TEST(Checksum, MissingOrUnreadableFilesFailWithTheSystemError) {
  test::TempDir dir;
  try {
    calculate_checksum(dir / "absent");
    FAIL();
  } catch (const fs::filesystem_error& error) {
    // The error must carry the system's reason and the path, not just a general failure.
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.path1(), dir / "absent");
  }
  fs::create_directory(dir / "folder");
  EXPECT_THROW(calculate_checksum(dir / "folder"), fs::filesystem_error);
}

TEST(LocalPaths, RelativeWithForwardSlashes) {
  const fs::path base = "/suites/Login.suite";
  EXPECT_EQ(get_local_path(base / "Scripts" / "Login.script", base), "Scripts/Login.script");
  EXPECT_EQ(get_local_path(base / "top.txt", base), "top.txt");
  // On POSIX systems a backslash is an ordinary character in a file name, so this one file comes
  // out as a path of two parts. Such a name cannot be recovered from its local path.
  EXPECT_EQ(get_local_path(base / "a\\b.txt", base), "a/b.txt");  // every backslash becomes "/"
  EXPECT_EQ(get_local_path(base / "Ü" / "ß.txt", base), "Ü/ß.txt");
  // The remote path is the version's URL, "/files/" and the local path. The space stays as it is,
  // without percent-encoding.
  EXPECT_EQ(get_remote_path("Scripts/a b.script", "/assets/x/versions/1"),
            "/assets/x/versions/1/files/Scripts/a b.script");
}

// Only plain relative paths in normal form: anything else could name a file the tester keeps
// beside the one the index means ("./thesis.odt", "Docs/x/../notes.txt").
TEST(LocalPaths, OnlyPlainPathsInsideTheFolderBecomeFilePaths) {
  EXPECT_EQ(local_path_to_relative("a/b.txt"), fs::path("a/b.txt"));
  EXPECT_EQ(local_path_to_relative("Ü/.hidden"), fs::path("Ü/.hidden"));
  // Paths such as "a/../b.txt" are refused although they stay inside the folder, and a backslash
  // counts as a separator, so "a\..\b" fails too. The last string needs its explicit length: as a
  // plain literal it would end at the zero byte and be the legal name "a".
  for (const std::string& bad : std::initializer_list<std::string>{
           "", "/etc/passwd", "\\share", "C:/x", "../x", "a/../../x", "a/../b.txt", "./thesis.odt",
           "Docs/x/../notes.txt", "a//b", "a/./b", "a/", ".", "a\\..\\b", std::string("a\0b", 3)}) {
    EXPECT_THROW(local_path_to_relative(bad), AssetManagerException) << bad;
  }
}

TEST(DirectoryNames, LegalOnEverySupportedPlatform) {
  // Reserved names are matched with their case and in full: "CON" and "LPT1" are refused while
  // "con" and "COM10" pass. The empty name passes too, so a caller that needs a name has to check
  // for that itself, as get_asset_dir does.
  const std::vector<std::pair<std::string, bool>> cases = {{"My Suite.suite", true},
                                                           {"", true},
                                                           {"con", true},
                                                           {"COM10", true},
                                                           {".hidden", true},
                                                           {"Ünïcode", true},
                                                           {"name.", false},
                                                           {"name ", false},
                                                           {"a:b", false},
                                                           {"a\tb", false},
                                                           {"LPT1", false},
                                                           {"CON", false},
                                                           {"NUL", false},
                                                           {"a/b", false},
                                                           {"a\\b", false},
                                                           {"a<b", false},
                                                           {"a>b", false},
                                                           {"a\"b", false},
                                                           {"a|b", false},
                                                           {"a?b", false},
                                                           {"a*b", false},
                                                           {"..", false},
                                                           {std::string("a\x1f"), false}};
  for (const auto& [name, legal] : cases) EXPECT_EQ(is_legal_directory_name(name), legal) << "'" << name << "'";
  // Pinning the sizes catches an entry lost from either list even if the table above does not try
  // it.
  EXPECT_EQ(RESERVED_FILENAMES.size(), 22U);
  EXPECT_EQ(ILLEGAL_FILENAME_CHARACTERS.size(), 9U);
}

ino_t inode_of(const fs::path& path) {
  // Zeroed first, so a failed stat returns inode 0 beside the recorded failure rather than a
  // random number.
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_ino;
}

TEST(RewriteInPlace, TruncatesAndKeepsTheFilesIdentity) {
  test::TempDir dir;
  const auto file = dir.write(".vamignore", "a much longer previous content\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // An unchanged inode proves the file was rewritten and not replaced by a new one moved over it,
  // which could lose its permissions and its hard links.
  const auto inode = inode_of(file);
  {
    // The inner block closes the stream, so buffered text is on disk before the file is read back.
    auto out = open_file_for_writing(file);
    out << "Results/\n.vam/";
  }
  EXPECT_EQ(test::read_file(file), "Results/\n.vam/");
  EXPECT_EQ(inode_of(file), inode);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  {
    auto out = open_file_for_writing(file, true);
    // write with a length is needed because << would stop at the leading zero byte. With true as
    // second argument the three bytes must arrive unchanged.
    out.write("\0\r\n", 3);
  }
  EXPECT_EQ(test::read_file(file), std::string("\0\r\n", 3));
  EXPECT_EQ(inode_of(file), inode);
}

TEST(RewriteInPlace, CreatesAMissingFileAndReportsFailures) {
  test::TempDir dir;
  {
    auto out = open_file_for_writing(dir / "new.json", true);
    out << "{}";
  }
  EXPECT_EQ(test::read_file(dir / "new.json"), "{}");
  EXPECT_THROW(open_file_for_writing(dir / "no-such-folder" / "x"), fs::filesystem_error);
  EXPECT_THROW(open_file_for_writing(dir.path()), fs::filesystem_error);  // a folder
}

TEST(RewriteInPlace, UnwritableFileIsLeftAsItWas) {
  test::TempDir dir;
  const auto file = dir.write("locked.txt", "keep me");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The child may run under another user id, so the folder is opened to everyone. The refusal can
  // then come from nothing but the file's own permissions.
  fs::permissions(dir.path(), fs::perms::all);
  // Giving up root cannot be undone, so it happens in a child and the test process keeps its
  // rights. Within the child the group goes first, because setgid would be refused once setuid has
  // succeeded.
  const pid_t child = fork();
  if (child == 0) {
    // Without root's rights, as a tester would run the program.
    bool ok = geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
    try {
      open_file_for_writing(file);
      ok = false;
    } catch (const fs::filesystem_error& error) {
      ok = ok && error.code() == std::errc::permission_denied && error.path1() == file;
    }
    // _exit skips destructors and exit handlers. A normal return would let the child's copy of dir
    // clean up the folder the parent still reads, and run the remaining tests twice. The exit
    // status carries the result, as a failure recorded in the child would not reach the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test::read_file(file), "keep me");
}

TEST(HideFileOrDir, DoesNothingOutsideWindows) {
  test::TempDir dir;
  const auto file = dir.write(".vamignore", "x");
  hide_file_or_dir(file);
  hide_file_or_dir(dir.path());
  EXPECT_EQ(test::read_file(file), "x");
  // The leading dot alone does not count as hidden here.
  EXPECT_FALSE(file_attributes::is_hidden(file));
}

TEST(ScanTree, YieldsNonFoldersDepthFirstWithoutDescendingFolderLinks) {
  test::TempDir dir;
  dir.write("a/b/c.txt", "");
  dir.write("a/d.txt", "");
  dir.write("top.txt", "");
  fs::create_directories(dir / "empty");
  // The link itself is listed as an item. Following it would add paths such as "link-to-a/d.txt"
  // and could loop if a link led back to a parent folder.
  fs::create_directory_symlink("a", dir / "link-to-a");
  std::vector<std::string> seen;
  for (const auto& entry : scantree(dir.path())) seen.push_back(get_local_path(entry.path(), dir.path()));
  // The system returns folder entries in no fixed order, so the list is sorted before comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a/b/c.txt", "a/d.txt", "link-to-a", "top.txt"}));

  // Depth-first: a folder's items follow each other without interleaving with its siblings.
  std::vector<std::string> order;
  for (const auto& entry : scantree(dir.path())) order.push_back(get_local_path(entry.path(), dir.path()));
  const auto pos = [&](const std::string& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
  // Either file under "a" may come first, hence the absolute distance. An item of the top folder
  // between them would make it 2 or more.
  EXPECT_EQ(std::abs(pos("a/b/c.txt") - pos("a/d.txt")), 1);
}

}  // namespace
}  // namespace qor::assets
