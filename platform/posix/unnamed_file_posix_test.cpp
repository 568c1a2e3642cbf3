#include "platform/posix/unnamed_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// An O_TMPFILE open that fails as a file system without unnamed files (or the folder) makes it.
tarvOpenTmpfile failingWith(int err) {
  return [err](const char*) {
    errno = err;
    return -1;
  };
}

bool emptyFolder(const fs::path& dir) {
  return fs::directory_iterator(dir) == fs::directory_iterator();
}

// Each is how a kernel or file system says it cannot make unnamed files: overlayfs before
// Linux 6.6, kernels before 3.11, file systems without the operation.
TEST(UnnamedFile, WithoutUnnamedFilesANamedOneIsMadeAndItsNameRemoved) {
  for (const int err : {EOPNOTSUPP, EISDIR, EINVAL}) {
    tarv_test::TempFolder dir("tarv-unnamed-");
    const tarvUniqueFd fd = tarvOpenUnnamedFile(dir.path(), failingWith(err));
    ASSERT_TRUE(fd) << err << ": " << errno;
    EXPECT_TRUE(emptyFolder(dir.path())) << err;
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << err;
    EXPECT_EQ(st.st_nlink, 0u) << err;
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0) << err;
    ASSERT_EQ(::write(fd.get(), "out", 3), 3);
    char back[3] = {};
    ASSERT_EQ(::pread(fd.get(), back, 3, 0), 3);
    EXPECT_EQ(std::string(back, 3), "out");
  }
}

TEST(UnnamedFile, TheFoldersOwnErrorsStay) {
  for (const int err : {ENOENT, EACCES, ENOSPC}) {
    tarv_test::TempFolder dir("tarv-unnamed-");
    const tarvUniqueFd fd = tarvOpenUnnamedFile(dir.path(), failingWith(err));
    EXPECT_FALSE(fd) << err;
    EXPECT_EQ(errno, err);
    EXPECT_TRUE(emptyFolder(dir.path())) << err;
  }
}

TEST(UnnamedFile, TheSystemsOwnLeavesNoName) {
  tarv_test::TempFolder dir("tarv-unnamed-");
  const tarvUniqueFd fd = tarvOpenUnnamedFile(dir.path());
  ASSERT_TRUE(fd) << errno;
  EXPECT_TRUE(emptyFolder(dir.path()));
}

}  // namespace
