/*
 * Checks on real files that tarvCreateNewFile gives exact permissions whatever the umask, and that
 * it refuses a path taken by a symbolic link. Each test works in its own temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/new_file.h"
#include "platform/temp_file.h"

namespace {

namespace fs = std::filesystem;

// lstat looks at a link itself, not its target. The mask drops the file type but keeps the setuid,
// setgid and sticky bits, so a match with 0600 rules those out too.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(NewFilePosixTest, OnlyTheOwnerGetsInAndProgramsMayRun) {
  auto dir = tarvCreateTempDir(fs::temp_directory_path(), "tarv-newfile-");
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  EXPECT_EQ(modeOf(dir->path()), 0700u);

  const mode_t previous = ::umask(0);  // even a lax umask must not open them up
  auto data = tarvCreateNewFile(dir->path() / "data", tarvNewFileKind::data);
  auto program = tarvCreateNewFile(dir->path() / "adb.exe", tarvNewFileKind::program);
  ::umask(077);  // nor a strict one take the owner's bits away
  auto strict = tarvCreateNewFile(dir->path() / "strict", tarvNewFileKind::program);
  ::umask(previous);

  // Asserted only now because a failed ASSERT leaves the test at once, which would skip restoring
  // the process-wide umask.
  ASSERT_TRUE(data.has_value() && program.has_value() && strict.has_value());
  EXPECT_EQ(modeOf(dir->path() / "data"), 0600u);
  EXPECT_EQ(modeOf(dir->path() / "adb.exe"), 0700u);
  EXPECT_EQ(modeOf(dir->path() / "strict"), 0700u);
}

TEST(NewFilePosixTest, ALinkInTheWayIsNotFollowed) {
  auto dir = tarvCreateTempDir(fs::temp_directory_path(), "tarv-newfile-");
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  const fs::path target = dir->path() / "target";
  fs::create_symlink(target, dir->path() / "adb.exe");
  EXPECT_FALSE(tarvCreateNewFile(dir->path() / "adb.exe").has_value());
  // The link dangles, so a target that exists now would have been created through it.
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
