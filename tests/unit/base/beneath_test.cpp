// Paths opened beneath a folder: the kernel's confinement and the walk one component at a time
// must agree on every path of one small tree full of links in and out, and neither may open
// anything outside it.
#include "base/beneath.hpp"
#include "base/beneath_tree.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace qor::beneath {
namespace {

namespace fs = std::filesystem;

// root/ is the folder the paths are opened beneath; outside/ must stay out of reach.
class Beneath : public ::testing::Test {
 protected:
  Beneath() {
    dir.write("root/a.txt", "a");
    dir.write("root/sub/b.txt", "b");
    dir.write("outside/secret.txt", "secret");
    fs::create_directory_symlink("sub", dir / "root/link-in");
    fs::create_directory_symlink("../outside", dir / "root/link-out");
    fs::create_directory_symlink(dir / "root/sub", dir / "root/abs-in");
    fs::create_directory_symlink(dir / "outside", dir / "root/abs-out");
    fs::create_symlink("sub/b.txt", dir / "root/file-link-in");
    fs::create_symlink("loop", dir / "root/loop");
    fs::create_symlink("missing", dir / "root/dangling");
    fs::create_directory_symlink(dir / "root", dir / "alias");
    root = open_folder(dir / "root");
  }

  // What the system itself opens for the path, unconfined.
  Status identity(const fs::path& relative) const {
    const Resolution opened = open_anywhere(dir / relative, Target::file);
    EXPECT_TRUE(opened.opened()) << relative;
    return opened.opened() ? status(opened.handle) : Status{};
  }

  test::TempDir dir;
  Handle root;
};

struct Case {
  std::string path;
  Target target;
  Outcome outcome;
  std::string reaches = {};        // opened: below the test folder
  std::string absolute_link = {};  // leads_out through an absolute link: below the test folder
};

TEST_F(Beneath, TheKernelAndTheWalkAgreeOnEveryPath) {
  const std::string too_long = [] {
    std::string text;
    while (text.size() <= max_path_length()) text += "sub/../";
    return text + "a.txt";
  }();
  const Case cases[] = {
      {"a.txt", Target::file, Outcome::opened, "root/a.txt"},
      {"", Target::folder, Outcome::opened, "root"},
      {".", Target::folder, Outcome::opened, "root"},
      {"sub/../a.txt", Target::file, Outcome::opened, "root/a.txt"},
      {"./sub//b.txt", Target::file, Outcome::opened, "root/sub/b.txt"},
      {"sub", Target::file, Outcome::opened, "root/sub"},  // a folder: the caller sees one
      {"missing/../a.txt", Target::file, Outcome::missing},
      {"a.txt/../a.txt", Target::file, Outcome::failed},
      {"a.txt/", Target::file, Outcome::failed},
      {"..", Target::folder, Outcome::leads_out},
      {"sub/../../outside/secret.txt", Target::file, Outcome::leads_out},
      {"link-in/b.txt", Target::file, Outcome::opened, "root/sub/b.txt"},
      {"link-in/../a.txt", Target::file, Outcome::opened, "root/a.txt"},  // ".." of where the link led
      {"link-in/", Target::folder, Outcome::opened, "root/sub"},
      {"file-link-in", Target::file, Outcome::opened, "root/sub/b.txt"},
      {"link-out/secret.txt", Target::file, Outcome::leads_out},
      {"link-out", Target::folder, Outcome::leads_out},
      {"sub/../link-out/.", Target::folder, Outcome::leads_out},
      {"abs-in/b.txt", Target::file, Outcome::leads_out, {}, "root/sub/b.txt"},
      {"abs-out/secret.txt", Target::file, Outcome::leads_out, {}, "outside/secret.txt"},
      {"loop", Target::file, Outcome::failed},
      {"dangling", Target::file, Outcome::missing},
      {too_long, Target::file, Outcome::failed},
  };
  for (const auto& c : cases) {
    for (const bool by_walk : {false, true}) {
      const std::string what = c.path.substr(0, 60) + (by_walk ? " (walk)" : " (kernel)");
      const Resolution result = by_walk ? open_by_walk(root, c.path, c.target) : open(root, c.path, c.target);
      EXPECT_EQ(result.outcome, c.outcome) << what << ": " << result.error.message();
      if (!c.reaches.empty() && result.opened()) {
        const Status reached = status(result.handle);
        const Status expected = identity(c.reaches);
        EXPECT_EQ(std::pair(reached.device, reached.inode), std::pair(expected.device, expected.inode)) << what;
      }
      if (!c.absolute_link.empty()) {
        ASSERT_TRUE(result.absolute_link) << what;
        EXPECT_EQ(fs::path(*result.absolute_link).lexically_normal(), dir / c.absolute_link) << what;
      } else {
        EXPECT_FALSE(result.absolute_link) << what;
      }
    }
  }
}

TEST_F(Beneath, FoldersAreMadeOnlyBeneath) {
  for (const bool by_walk : {false, true}) {
    const std::string tag = by_walk ? "w" : "k";
    const auto made = [&](const std::string& path) {
      return by_walk ? open_by_walk(root, path, Target::folder, true) : open(root, path, Target::folder, true);
    };
    EXPECT_EQ(made("new-" + tag + "/deeper").outcome, Outcome::opened);
    EXPECT_TRUE(fs::is_directory(dir / "root" / ("new-" + tag) / "deeper"));
    // The path's own ".." steps: what it names is made, as a kernel walk of it would need.
    EXPECT_EQ(made("gone-" + tag + "/../kept-" + tag).outcome, Outcome::opened);
    EXPECT_TRUE(fs::is_directory(dir / "root" / ("kept-" + tag)));
    EXPECT_EQ(made("link-out/new-" + tag).outcome, Outcome::leads_out);
    EXPECT_EQ(made("abs-out/new-" + tag).outcome, Outcome::leads_out);
    EXPECT_EQ(made("a.txt/new-" + tag).outcome, Outcome::failed);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);
}

// Writing and deleting by name in an opened folder: a link as the name is never written through,
// and deleting it deletes the link only.
TEST_F(Beneath, ChangesInAFolderNeverFollowTheName) {
  fs::create_symlink(dir / "outside/secret.txt", dir / "root/secret-link");
  EXPECT_THROW(
      {
        try {
          open_for_writing(root, "secret-link");
        } catch (const std::system_error& e) {
          EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
          throw;
        }
      },
      std::system_error);
  EXPECT_THROW(open_for_writing(root, "sub"), std::system_error);
  EXPECT_EQ(status_of(root, "secret-link").kind, Kind::link);
  remove_file(root, "secret-link");
  EXPECT_EQ(status_of(root, "secret-link").kind, Kind::missing);
  EXPECT_EQ(test::read_file(dir / "outside/secret.txt"), "secret");

  Handle file = open_for_writing(root, "new.txt");
  write_all(file, "new");
  ASSERT_TRUE(file.close());
  const auto sub = open_subfolder(root, "sub");
  ASSERT_TRUE(sub);
  rename(root, "new.txt", *sub, "moved.txt");
  EXPECT_EQ(test::read_file(dir / "root/sub/moved.txt"), "new");
  EXPECT_FALSE(open_subfolder(root, "link-in")) << "a link to a folder is no folder of its own";
  EXPECT_FALSE(remove_empty_folder(root, "sub"));
}

// The part of a path before the folder is resolved as the system resolves it; the rest is what
// is opened beneath.
TEST_F(Beneath, AnchorsFindTheFolderAPathEnters) {
  std::vector<Handle> folders;
  folders.push_back(open_folder(dir / "outside/../outside"));
  folders.push_back(open_folder(dir / "root"));
  folders.emplace_back();  // a root that is not there
  const std::string root_name = (dir / "root").filename().string();
  struct AnchorCase {
    fs::path path;
    std::optional<std::size_t> folder;
    std::string rest;
  };
  const AnchorCase cases[] = {
      {dir / "root/sub/b.txt", 1, "sub/b.txt"},
      {dir / "root", 1, ""},
      {dir / "root/..", 1, ".."},  // the way out is judged beneath the root
      {dir / "alias/a.txt", 1, "a.txt"},
      {dir / "root/link-in/../a.txt", 1, "a.txt"},  // ".." of the link's folder is the root again
      {dir / "root/link-out/secret.txt", 0, "secret.txt"},
      {dir / "root/missing/../a.txt", 1, "missing/../a.txt"},
      {dir / "elsewhere", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto found = anchor(c.path, folders);
    ASSERT_EQ(found.has_value(), c.folder.has_value()) << c.path;
    if (!found) continue;
    EXPECT_EQ(found->folder, *c.folder) << c.path;
    EXPECT_EQ(found->rest, c.rest) << c.path;
  }
}

}  // namespace
}  // namespace qor::beneath

namespace qor::beneath {
namespace {

// A folder filled by relative paths: nothing passes through a link, and a replaced file keeps
// the permissions of the one it replaces.
TEST_F(Beneath, TreesWriteOnlyBeneathAndKeepWhatTheyReplace) {
  const Tree tree = Tree::open(dir / "root");
  for (const char* way_out : {"link-in/new.txt", "link-out/new.txt", "abs-out/new.txt", "file-link-in"}) {
    EXPECT_THROW(write_all(tree.open_to_write(way_out), "x"), std::system_error) << way_out;
    EXPECT_THROW(tree.replace_file(way_out, "x"), std::system_error) << way_out;
  }
  EXPECT_THROW(tree.rename("a.txt", "link-out/a.txt"), std::system_error);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);
  EXPECT_EQ(test::read_file(dir / "root/sub/b.txt"), "b");

  fs::permissions(dir / "root/a.txt", fs::perms::owner_all | fs::perms::group_read);
  write_all(tree.open_to_write("new/deeper/a.txt"), "fresh");
  tree.rename("new/deeper/a.txt", "a.txt");
  EXPECT_EQ(test::read_file(dir / "root/a.txt"), "fresh");
  EXPECT_EQ(fs::status(dir / "root/a.txt").permissions(), fs::perms::owner_all | fs::perms::group_read);
  tree.replace_file("a.txt", "replaced");
  EXPECT_EQ(test::read_file(dir / "root/a.txt"), "replaced");
  EXPECT_EQ(fs::status(dir / "root/a.txt").permissions(), fs::perms::owner_all | fs::perms::group_read);
  EXPECT_TRUE(tree.remove_empty_folder("new/deeper"));
  EXPECT_FALSE(tree.remove_empty_folder("sub"));
  EXPECT_EQ(tree.status("new/deeper/a.txt").kind, Kind::missing);
  EXPECT_EQ(tree.read_file("sub/b.txt"), "b");
  EXPECT_THROW(tree.read_file("file-link-in"), std::system_error);
}

// A tree keeps the folders it opened: after a folder is deleted, moved or swapped for a link,
// paths through it still lead where they name, or fail.
TEST_F(Beneath, TreesForgetFoldersThatAreNoLongerThere) {
  const Tree tree = Tree::open(dir / "root");
  write_all(tree.open_to_write("made/deeper/one.txt"), "1");
  ASSERT_TRUE(tree.remove_file("made/deeper/one.txt"));
  ASSERT_TRUE(tree.remove_empty_folder("made/deeper"));
  write_all(tree.open_to_write("made/deeper/two.txt"), "2");
  EXPECT_EQ(test::read_file(dir / "root/made/deeper/two.txt"), "2");

  tree.rename("made", "moved");
  write_all(tree.open_to_write("moved/deeper/three.txt"), "3");
  EXPECT_EQ(test::read_file(dir / "root/moved/deeper/three.txt"), "3");
  EXPECT_EQ(tree.status("made/deeper/two.txt").kind, Kind::missing);
  write_all(tree.open_to_write("made/deeper/four.txt"), "4");
  EXPECT_EQ(test::read_file(dir / "root/made/deeper/four.txt"), "4");
  EXPECT_FALSE(fs::exists(dir / "root/moved/deeper/four.txt"));
}

TEST(BeneathTree, OnlyPlainRelativePaths) {
  for (const char* plain : {"a", "a/b.txt", ".vam/index.json", "..a/b..", "a b/ü"})
    EXPECT_TRUE(Tree::is_plain(plain)) << plain;
  for (const char* bad : {"", "/a", "a/", "a//b", "./a", "a/.", "a/../b", "..", "a\\..\\b"})
    EXPECT_FALSE(Tree::is_plain(bad)) << bad;
}

}  // namespace
}  // namespace qor::beneath
