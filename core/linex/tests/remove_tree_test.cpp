// Removing trees without following the links found in them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/linex/remove_tree.h"
#include "core/linex/tests/linex_test_util.h"

namespace {

namespace fs = std::filesystem;

// Both links lead out of the tree, so a removal that followed either of them would destroy
// outside/kept/file.
TEST(RemoveTree, RemovesEverythingBelowButNothingALinkPointsTo) {
  LinexTest::TempDir dir;
  const std::string tree = dir.Path() + "/tree";
  const std::string outside = dir.Path() + "/outside";
  fs::create_directories(tree + "/a/b/c");
  fs::create_directories(outside + "/kept");
  std::ofstream(tree + "/a/b/c/file") << "x";
  std::ofstream(tree + "/top") << "y";
  std::ofstream(outside + "/kept/file") << "z";
  fs::create_directory_symlink(outside, tree + "/a/link-to-dir");
  fs::create_symlink(outside + "/kept/file", tree + "/link-to-file");
  // Opening a FIFO for reading blocks until a writer comes, so it has to be unlinked without being
  // opened.
  ASSERT_EQ(::mkfifo((tree + "/a/fifo").c_str(), 0600), 0);

  EXPECT_EQ(LinuxEx::RemoveTree(tree), 0);
  // symlink_status looks at the name itself and does not follow a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside + "/kept/file"));
}

TEST(RemoveTree, ALinkGivenAsThePathIsRemovedItself) {
  LinexTest::TempDir dir;
  fs::create_directories(dir.Path() + "/target/sub");
  std::ofstream(dir.Path() + "/target/sub/file") << "x";
  fs::create_directory_symlink(dir.Path() + "/target", dir.Path() + "/link");
  EXPECT_EQ(LinuxEx::RemoveTree(dir.Path() + "/link"), 0);
  // The target still exists, so a check that followed the link could not tell a removed link from
  // one that dangles.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() + "/link")));
  EXPECT_TRUE(fs::exists(dir.Path() + "/target/sub/file"));
}

TEST(RemoveTree, APlainFileOrNothing) {
  LinexTest::TempDir dir;
  std::string file = dir.Write("file", "x");
  EXPECT_EQ(LinuxEx::RemoveTree(file), 0);
  EXPECT_FALSE(fs::exists(file));
  // A path that does not exist counts as removed, so the result is 0 and not an error.
  EXPECT_EQ(LinuxEx::RemoveTree(dir.Path() + "/never-there"), 0);
}

}  // namespace
