#include "platform/tree_removal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/temp_file.h"

namespace {

namespace fs = std::filesystem;

class TreeRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = tarvCreateTempDir(fs::temp_directory_path(), "tarv-tree-test-");
    ASSERT_TRUE(dir.has_value()) << dir.error().message();
    dir_.emplace(std::move(*dir));
  }
  const fs::path& dir() const { return dir_->path(); }
  static void write(const fs::path& path) { std::ofstream(path) << "x"; }

  std::optional<tarvTempDir> dir_;
};

TEST_F(TreeRemovalTest, RemovesNestedFoldersAndReadOnlyFiles) {
  const fs::path top = dir() / "session-1";
  fs::create_directories(top / "a" / "b");
  write(top / "a" / "b" / "f.txt");
  write(top / "ro.txt");
  fs::permissions(top / "ro.txt", fs::perms::owner_read);
  ASSERT_TRUE(tarvRemoveTree(top));
  EXPECT_FALSE(fs::exists(top));
  EXPECT_TRUE(tarvRemoveTree(top)) << "a missing folder is no error";
}

// A link, at the top or inside, goes away as a link; what it points at stays whole.
TEST_F(TreeRemovalTest, LinksAreRemovedNeverFollowed) {
  const fs::path outside = dir() / "outside";
  fs::create_directories(outside / "deep");
  write(outside / "deep" / "keep.txt");
  const fs::path top = dir() / "session-2";
  fs::create_directories(top);
  std::error_code ec;
  fs::create_directory_symlink(outside, top / "inner-link", ec);
  // Windows programs under Wine: the removal's link check is covered by tree_removal_win32_test.
  if (ec) GTEST_SKIP() << "this system makes no folder links: " << ec.message();
  fs::create_directory_symlink(outside, dir() / "session-link", ec);
  ASSERT_FALSE(ec) << ec.message();

  EXPECT_TRUE(tarvRemoveTree(top));
  EXPECT_TRUE(tarvRemoveTree(dir() / "session-link"));
  EXPECT_FALSE(fs::exists(top));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "session-link")));
  EXPECT_TRUE(fs::exists(outside / "deep" / "keep.txt"));
}

}  // namespace
