#include "platform/temp_file.h"

#include <gtest/gtest.h>

#include "base/testing/read_file.h"
#include "platform/new_file.h"

namespace {

namespace fs = std::filesystem;

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = tarvCreateTempDir(fs::temp_directory_path(), "tarv-temp-test-");
    ASSERT_TRUE(dir.has_value()) << dir.error().message();
    dir_.emplace(std::move(*dir));
  }
  const fs::path& dir() const { return dir_->path(); }

  std::optional<tarvTempDir> dir_;
};

TEST_F(TempFileTest, ANewFileNeverReplacesAnExistingOne) {
  const fs::path path = dir() / "adb.exe";
  {
    auto file = tarvCreateNewFile(path);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    std::fputs("first", file->get());
  }
  auto second = tarvCreateNewFile(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message().rfind("create " + tarvPathText(path) + ": ", 0), 0u)
      << second.error().message();
  EXPECT_EQ(tarv_test::readFile(path), "first");
}

TEST_F(TempFileTest, ATemporaryFileGoesAwayWithItsOwner) {
  fs::path path;
  {
    auto file = tarvCreateTempFile(dir(), "platform-tools-", ".zip");
    ASSERT_TRUE(file.has_value()) << file.error().message();
    path = file->path();
    const std::string name = tarvPathText(path.filename());
    EXPECT_EQ(name.rfind("platform-tools-", 0), 0u) << name;
    EXPECT_GT(name.size(), std::string("platform-tools-.zip").size()) << name;
    EXPECT_EQ(path.extension(), ".zip");
    EXPECT_EQ(path.parent_path(), dir());

    std::fputs("body", file->file());
    ASSERT_TRUE(file->close().has_value());
    EXPECT_EQ(file->file(), nullptr);
    EXPECT_EQ(tarv_test::readFile(path), "body");  // closing keeps the file

    auto other = tarvCreateTempFile(dir(), "platform-tools-", ".zip");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->path(), path);

    tarvTempFile moved = std::move(*file);
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(dir()));
}

TEST_F(TempFileTest, ATemporaryFolderGoesAwayWithEverythingInIt) {
  fs::path path;
  {
    auto stage = tarvCreateTempDir(dir(), "platform-tools-stage-");
    ASSERT_TRUE(stage.has_value()) << stage.error().message();
    path = stage->path();
    EXPECT_EQ(tarvPathText(path.filename()).rfind("platform-tools-stage-", 0), 0u);
    ASSERT_TRUE(fs::is_directory(path));
    tarv_test::writeFile(path / "adb.exe", "x");
    tarv_test::writeFile(path / "sub" / "y", "y");
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TempFileTest, AReleasedFolderStays) {
  fs::path path;
  {
    auto stage = tarvCreateTempDir(dir(), "platform-tools-stage-");
    ASSERT_TRUE(stage.has_value()) << stage.error().message();
    path = stage->path();
    tarvTempDir moved = std::move(*stage);
    moved.release();
  }
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(TempFileTest, AFolderThatCannotBeMadeIsAnError) {
  auto stage = tarvCreateTempDir(dir() / "missing" / "deeper", "stage-");
  ASSERT_FALSE(stage.has_value());
  EXPECT_EQ(stage.error().message().rfind("mkdir ", 0), 0u) << stage.error().message();
}

}  // namespace
